/*
 * Converts between UTF-8 and UTF-16 and keeps a path as one UTF-8 text, from which the other forms
 * are made on request and cached. Both converting constructors turn their parts into UTF-8 and
 * pass them to join, which replaceExtension uses as well to store its result. Whatever changes the
 * text also clears the cached forms. The path mutex has to be recursive, because replaceExtension
 * holds it while join locks it again.
 */
#include "pixdump/decoder/filespec.h"

#include <new>

namespace mrsid {

namespace {

// The size of c decides between one and four bytes: U+20AC falls in the three-byte range and
// becomes E2 82 AC. Surrogates are not checked here; utf16ToUtf8 stops at unpaired ones before
// calling.
void putUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The process's code page is UTF-8 here; a part that is not well-formed keeps its bytes, so a
// path is never cut short into the name of some other file.
std::string fromAnsi(const char* part)
{
    bool ok = false;
    std::u16string wide = utf8ToUtf16(part, &ok);
    if (!ok)
        return part;
    return utf16ToUtf8(wide);
}

}  // namespace

std::u16string utf8ToUtf16(std::string_view s, bool* ok)
{
    std::u16string out;
    // UTF-16 needs no more units than UTF-8 has bytes, so this is enough for any input.
    out.reserve(s.size());
    std::size_t i = 0;
    const std::size_t n = s.size();
    bool good = true;
    while (i < n) {
        const unsigned char b0 = static_cast<unsigned char>(s[i]);
        char32_t c = 0;
        std::size_t len = 0;
        // The lead byte gives the length and the first bits. 80 to BF are continuation bytes, C0
        // and C1 could only start overlong forms, and F5 upwards would exceed U+10FFFF, so these
        // end the conversion.
        if (b0 < 0x80) {
            c = b0;
            len = 1;
        } else if (b0 >= 0xC2 && b0 <= 0xDF) {
            c = b0 & 0x1F;
            len = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            c = b0 & 0x0F;
            len = 3;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            c = b0 & 0x07;
            len = 4;
        } else {
            good = false;
            break;
        }
        // A sequence cut off by the end of the text is refused before the loop below could read
        // past it.
        if (i + len > n) {
            good = false;
            break;
        }
        bool seqOk = true;
        for (std::size_t k = 1; k < len; ++k) {
            const unsigned char b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) {
                seqOk = false;
                break;
            }
            c = (c << 6) | (b & 0x3F);
        }
        // No overlong forms, no surrogates, nothing above U+10FFFF.
        if (!seqOk || (len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
            (c >= 0xD800 && c <= 0xDFFF)) {
            good = false;
            break;
        }
        // Code points above U+FFFF become a surrogate pair: U+1F600 leaves 0xF600, whose upper
        // bits give D83D and whose low ten bits give DE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += len;
    }
    if (ok)
        *ok = good;
    return out;
}

std::string utf16ToUtf8(std::u16string_view s, bool* ok)
{
    std::string out;
    // One unit takes at most three bytes; a surrogate pair takes four for its two units.
    out.reserve(s.size() * 3);
    bool good = true;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) {
                good = false;
                break;
            }
            // Joins the pair, so D83D DE00 gives U+1F600 again; the extra step of i skips the low
            // half.
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            good = false;
            break;
        }
        putUtf8(out, c);
    }
    if (ok)
        *ok = good;
    return out;
}

Status Mutex::lock()
{
    // A closed mutex answers with a status at once instead of blocking.
    if (closed_)
        return 3021;
    mutex_.lock();
    return 0;
}

Status Mutex::unlock()
{
    if (closed_)
        return 3022;
    try {
        mutex_.unlock();
    } catch (...) {
        return 3022;
    }
    return 0;
}

Status Mutex::close()
{
    closed_ = true;
    return 0;
}

Mutex pathMutex(0);

Mutex& geoMutex()
{
    // Created on the first call, so it is ready even for code that runs during static
    // initialisation.
    static Mutex m(0);
    return m;
}

FileSpec::FileSpec(const char* part1, const char* part2, const char* part3)
{
    const std::string p1 = part1 ? fromAnsi(part1) : std::string();
    const std::string p2 = part2 ? fromAnsi(part2) : std::string();
    const std::string p3 = part3 ? fromAnsi(part3) : std::string();
    // Null stays null here, since join treats an absent part differently from an empty one.
    join(part1 ? p1.c_str() : nullptr, part2 ? p2.c_str() : nullptr, part3 ? p3.c_str() : nullptr);
}

FileSpec::FileSpec(const char16_t* part1, const char16_t* part2, const char16_t* part3)
{
    const std::string p1 = part1 ? utf16ToUtf8(part1) : std::string();
    const std::string p2 = part2 ? utf16ToUtf8(part2) : std::string();
    const std::string p3 = part3 ? utf16ToUtf8(part3) : std::string();
    join(part1 ? p1.c_str() : nullptr, part2 ? p2.c_str() : nullptr, part3 ? p3.c_str() : nullptr);
}

// Only the text is copied; the new object builds its own cached forms when asked.
FileSpec::FileSpec(const FileSpec& other) : hasText_(other.hasText_), text_(other.text_) {}

FileSpec& FileSpec::operator=(const FileSpec& other)
{
    if (this == &other)
        return *this;
    ScopedLock lock(pathMutex);
    clearCaches();
    hasText_ = other.hasText_;
    text_ = other.text_;
    return *this;
}

void FileSpec::clearCaches()
{
    hasWide_ = false;
    wide_.clear();
    hasAnsi_ = false;
    ansi_.clear();
}

// Without part1 and part2 the object ends up with no text, and part3 counts only when part2 is
// given. The arguments must not point into this object's own text, which is cleared before they
// are read.
void FileSpec::join(const char* part1, const char* part2, const char* part3)
{
    ScopedLock lock(pathMutex);
    clearCaches();
    hasText_ = false;
    text_.clear();
    if (!part1 && !part2)
        return;
    try {
        std::string t = part1 ? part1 : "";
        auto appendPart = [&t](const char* part) {
            // Dropping trailing slashes first leaves exactly one at the joint: "a//" and "b" give
            // "a/b", and "/" and "b" give "/b".
            while (!t.empty() && t.back() == '/')
                t.pop_back();
            t += '/';
            t += part;
        };
        if (part2) {
            appendPart(part2);
            if (part3)
                appendPart(part3);
        }
        // The text is set only once it is complete, so a failed allocation leaves the object empty
        // rather than half joined.
        text_ = std::move(t);
        hasText_ = true;
    } catch (const std::bad_alloc&) {
        throw VODevoRirariviv(kAllocationFailed);
    }
}

const char16_t* FileSpec::wide() const
{
    if (!hasText_)
        return nullptr;
    if (!hasWide_) {
        ScopedLock lock(pathMutex);
        wide_ = utf8ToUtf16(text_);
        hasWide_ = true;
    }
    // The pointer belongs to the cache and holds until the text changes or the object goes away.
    return wide_.c_str();
}

const char* FileSpec::ansi() const
{
    if (!hasText_)
        return nullptr;
    if (!hasAnsi_) {
        ScopedLock lock(pathMutex);
        ansi_ = text_;  // the code page is UTF-8: the OS takes the path's own bytes
        hasAnsi_ = true;
    }
    return ansi_.c_str();
}

bool FileSpec::isAbsolute() const
{
    return hasText_ && !text_.empty() && text_[0] == '/';
}

std::string FileSpec::extension() const
{
    if (!hasText_)
        return {};
    const std::size_t dot = text_.rfind('.');
    return dot == std::string::npos ? std::string() : text_.substr(dot + 1);
}

// Replaces what follows the last dot, or appends a dot and the extension when there is none:
// "a.tif" with "tfw" gives "a.tfw", and "a" gives "a.tfw". A null extension leaves the name ending
// in the dot.
void FileSpec::replaceExtension(const char* newExtension)
{
    ScopedLock lock(pathMutex);
    const std::string ext = newExtension ? fromAnsi(newExtension) : std::string();
    std::string result;
    try {
        const std::size_t dot = hasText_ ? text_.rfind('.') : std::string::npos;
        if (dot == std::string::npos)
            result = (hasText_ ? text_ : std::string()) + "." + ext;
        else
            result = text_.substr(0, dot + 1) + ext;
    } catch (const std::bad_alloc&) {
        hasText_ = false;
        text_.clear();
        clearCaches();
        throw VODevoRirariviv(kAllocationFailed);
    }
    // The new name has to be a separate string, because join clears text_ before reading its
    // argument.
    join(result.c_str());
}

}  // namespace mrsid
