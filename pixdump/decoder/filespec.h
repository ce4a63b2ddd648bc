#pragma once
// Paths of the decoder: one UTF-8 text with cached ANSI and UTF-16 forms; the process-wide
// mutexes that serialise path conversion and the georeferencing libraries.
#include "pixdump/decoder/status.h"

#include <mutex>
#include <string>
#include <string_view>

namespace mrsid {

// Strict Unicode conversions; an ill-formed sequence stops the conversion and the valid prefix is kept.
// ok (when given) tells whether the whole input was converted.
std::u16string utf8ToUtf16(std::string_view text, bool* ok = nullptr);
std::string utf16ToUtf8(std::u16string_view text, bool* ok = nullptr);

class Mutex {
public:
    explicit Mutex(std::int32_t value = 0) : value_(value) {}
    Status lock();
    Status unlock();
    Status close();
    std::int32_t value() const { return value_; }

private:
    std::int32_t value_;
    bool closed_ = false;
    std::recursive_mutex mutex_;
};

class ScopedLock {
public:
    explicit ScopedLock(Mutex& m) : m_(m) { m_.lock(); }
    ~ScopedLock() { m_.unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    Mutex& m_;
};

extern Mutex pathMutex;
Mutex& geoMutex();

class FileSpec {
public:
    FileSpec() = default;
    // Parts in the process's code page (UTF-8 on this platform); absent parts are null.
    explicit FileSpec(const char* part1, const char* part2 = nullptr, const char* part3 = nullptr);
    explicit FileSpec(const char16_t* part1, const char16_t* part2 = nullptr, const char16_t* part3 = nullptr);
    FileSpec(const FileSpec& other);
    FileSpec& operator=(const FileSpec& other);

    // Sets the text from up to three UTF-8 parts joined by one separator.
    void join(const char* part1, const char* part2 = nullptr, const char* part3 = nullptr);

    const char* utf8() const { return hasText_ ? text_.c_str() : nullptr; }
    const char16_t* wide() const;
    const char* ansi() const;
    bool empty() const { return !hasText_; }
    bool isAbsolute() const;
    std::string extension() const;
    void replaceExtension(const char* newExtension);

private:
    void clearCaches();

    bool hasText_ = false;
    std::string text_;
    mutable bool hasWide_ = false;
    mutable std::u16string wide_;
    mutable bool hasAnsi_ = false;
    mutable std::string ansi_;
};

}  // namespace mrsid
