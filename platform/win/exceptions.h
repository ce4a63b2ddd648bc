#pragma once
// Exception classes that carry the run-time class name the log reports for them.
#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    virtual const char* className() const noexcept { return "Exception"; }
    virtual const char* parentClassName() const noexcept { return "TObject"; }
};

#define VELMOR_DECLARE_EXCEPTION(Name, Base)                                         \
    class Name : public Base {                                                        \
    public:                                                                           \
        using Base::Base;                                                             \
        const char* className() const noexcept override { return #Name; }            \
        const char* parentClassName() const noexcept override { return Base::className(); } \
    }

VELMOR_DECLARE_EXCEPTION(EConvertError, Exception);
VELMOR_DECLARE_EXCEPTION(ERangeError, Exception);
VELMOR_DECLARE_EXCEPTION(EZeroDivide, Exception);
VELMOR_DECLARE_EXCEPTION(EOSError, Exception);
VELMOR_DECLARE_EXCEPTION(ERegistryException, Exception);
// Failures reported by the document engine and other outside servers.
VELMOR_DECLARE_EXCEPTION(EOleException, Exception);

// Class name of any exception for the log: ours report their own, others "Exception".
inline const char* exceptionClassName(const std::exception& e) noexcept
{
    if (auto* ours = dynamic_cast<const Exception*>(&e))
        return ours->className();
    return "Exception";
}
