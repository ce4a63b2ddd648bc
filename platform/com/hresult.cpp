/*
 * Looks up the English text of a result code in a fixed table and adds the closing line feed; a
 * code not listed gives an empty string.
 */
#include "platform/com/hresult.h"

namespace com {

std::string SystemMessageText(HRESULT hr)
{
    struct Entry {
        HRESULT hr;
        const char* text;
    };
    // Texts are stored without the line feed. System error numbers must be wrapped to match an
    // HRESULT: ERROR_MOD_NOT_FOUND, 126, is listed as 0x8007007E. Codes must stay unique, as the
    // search returns the first match.
    static constexpr Entry kTexts[] = {
        {E_NOINTERFACE, "No such interface supported"},
        {E_POINTER, "Invalid pointer"},
        {E_FAIL, "Unspecified error"},
        {E_UNEXPECTED, "Catastrophic failure"},
        {E_OUTOFMEMORY, "Not enough memory resources are available to complete this operation."},
        {E_INVALIDARG, "The parameter is incorrect."},
        {CLASS_E_NOAGGREGATION, "Class does not support aggregation (or class object is remote)"},
        {CLASS_E_CLASSNOTAVAILABLE, "ClassFactory cannot supply requested class"},
        {REGDB_E_READREGDB, "Could not read key from registry"},
        {REGDB_E_CLASSNOTREG, "Class not registered"},
        {CO_E_NOTINITIALIZED, "CoInitialize has not been called."},
        {HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), "The specified module could not be found."},
        {HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND), "The specified procedure could not be found."},
        {HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION),
         "No mapping for the Unicode character exists in the target multi-byte code page."},
    };
    for (const Entry& e : kTexts)
        if (e.hr == hr)
            return std::string(e.text) + "\n";
    return {};
}

}  // namespace com
