/*
 * A Windows shell link is turned into the path of an existing local file. ResolveShellLink has
 * ReadShellLink load the link into memory, where layoutFits checks its sizes before liblnk parses
 * those same bytes. The network, local and relative targets found are then mapped in that order by
 * MapWindowsPath, and the first that names a regular file wins. Failures come back as message
 * text, not as exceptions.
 */
#include "platform/win/shelllink.h"

#include <libbfio.h>
#include <liblnk.h>

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace win {

namespace {

// Consumes the error: it is freed here, so the caller must not use its pointer again. A null error
// gives "unknown error".
std::string errorText(liblnk_error_t* error)
{
    std::string text = "unknown error";
    if (error) {
        char buffer[512];
        if (liblnk_error_sprint(error, buffer, sizeof buffer) > 0)
            text = buffer;
        liblnk_error_free(&error);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// liblnk allocates what the size fields of a link claim before it reads them, so every size of
// the link's top-level layout must stay inside the file before liblnk sees it.
bool layoutFits(const std::vector<std::uint8_t>& b)
{
    const std::size_t n = b.size();
    // Little-endian reads without a bounds check; each caller first makes sure that the bytes are
    // there.
    auto u16 = [&](std::size_t at) { return std::uint32_t(b[at] | (b[at + 1] << 8)); };
    auto u32 = [&](std::size_t at) { return u16(at) | (u16(at + 2) << 16); };
    if (n < 0x4C || u32(0) != 0x4C)
        return false;
    const std::uint32_t flags = u32(0x14);
    std::size_t pos = 0x4C;
    if (flags & 0x01) {   // the target's ID list
        // Only the length field is checked here. A list that runs past the end leaves pos beyond
        // n, which the next check or the final return catches.
        if (pos + 2 > n)
            return false;
        pos += 2 + u16(pos);
    }
    if (flags & 0x02) {   // LinkInfo
        // This size counts its own four bytes, hence the minimum of 4. The first test must come
        // first, as n - pos would wrap around if pos were beyond n.
        if (pos + 4 > n || u32(pos) < 4 || u32(pos) > n - pos)
            return false;
        pos += u32(pos);
    }
    for (const std::uint32_t has : {0x04u, 0x08u, 0x10u, 0x20u, 0x40u}) {   // the strings
        if (!(flags & has))
            continue;
        if (pos + 2 > n)
            return false;
        // The length counts characters, and flag 0x80 makes them two bytes wide: a count of 5
        // advances pos by 12 with the flag and by 7 without it.
        pos += 2 + u16(pos) * ((flags & 0x80) ? 2u : 1u);
    }
    while (pos + 4 <= n) {   // extra data blocks up to the terminal one
        const std::uint32_t size = u32(pos);
        if (size < 4)
            return true;
        if (size > n - pos)
            return false;
        pos += size;
    }
    // Reached when fewer than four bytes remain. An end without a terminal block is accepted, but
    // a pos pushed past n by an earlier part is not.
    return pos <= n;
}

struct FileFree {
    void operator()(liblnk_file_t* f) const
    {
        liblnk_file_close(f, nullptr);
        liblnk_file_free(&f, nullptr);
    }
};

struct HandleFree {
    void operator()(libbfio_handle_t* h) const { libbfio_handle_free(&h, nullptr); }
};

using SizeFn = int (*)(liblnk_file_t*, size_t*, liblnk_error_t**);
using TextFn = int (*)(liblnk_file_t*, uint8_t*, size_t, liblnk_error_t**);

// One of the link's strings; "" when the link has none or it cannot be read.
std::string text(liblnk_file_t* file, SizeFn sizeOf, TextFn get)
{
    // Asks for the size first, then fills a buffer of that size. The cap bounds the allocation,
    // and the returned copy ends at the first zero byte.
    size_t size = 0;
    if (sizeOf(file, &size, nullptr) != 1 || size == 0 || size > std::size_t(kMaxShellLinkSize) * 4)
        return {};
    std::vector<uint8_t> buffer(size);
    if (get(file, buffer.data(), size, nullptr) != 1)
        return {};
    return std::string(reinterpret_cast<const char*>(buffer.data()));
}

bool exists(const std::string& path)
{
    // A folder or device does not count, only a regular file; stat follows symbolic links.
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    // "/a.lnk" gives "/", "/x/a.lnk" gives "/x", and a bare "a.lnk" gives ".", so the result is
    // never empty.
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

bool isSeparator(char c)
{
    return c == '\\' || c == '/';
}

}  // namespace

// On false, error holds the message and targets is empty. On true, error is left untouched and any
// of the targets may still be empty.
bool ReadShellLink(const std::string& linkPath, ShellLinkTargets& targets, std::string& error)
{
    targets = {};
    struct stat st{};
    if (::stat(linkPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "The shell link " + linkPath + " cannot be read.";
        return false;
    }
    // Checked before the read, because the whole file is loaded into memory.
    if (st.st_size > kMaxShellLinkSize) {
        error = "The shell link " + linkPath + " is larger than any shell link.";
        return false;
    }
    // liblnk reads the very bytes that were checked.
    std::ifstream in(linkPath, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Catches a file that stat could see but that could not be opened, for instance for lack of
    // read permission.
    if (!in.eof() && in.fail()) {
        error = "The shell link " + linkPath + " cannot be read.";
        return false;
    }
    if (!layoutFits(bytes)) {
        error = "The shell link " + linkPath + " is damaged: it is cut short or claims more than it holds.";
        return false;
    }
    libbfio_handle_t* rawHandle = nullptr;
    liblnk_file_t* raw = nullptr;
    liblnk_error_t* err = nullptr;
    if (libbfio_memory_range_initialize(&rawHandle, nullptr) != 1 ||
        libbfio_memory_range_set(rawHandle, bytes.data(), bytes.size(), nullptr) != 1 ||
        liblnk_file_initialize(&raw, &err) != 1) {
        // No smart pointer owns the handle yet, so it is freed by hand. If a libbfio call failed,
        // err is still null and the message ends in "unknown error".
        if (rawHandle)
            libbfio_handle_free(&rawHandle, nullptr);
        error = "The shell link reader cannot start: " + errorText(err);
        return false;
    }
    // The order of declaration matters: file is destroyed before handle, and both before bytes, so
    // neither outlives what it reads from.
    std::unique_ptr<libbfio_handle_t, HandleFree> handle(rawHandle);
    std::unique_ptr<liblnk_file_t, FileFree> file(raw);
    if (liblnk_file_open_file_io_handle(raw, rawHandle, LIBLNK_OPEN_READ, &err) != 1) {
        error = "The shell link " + linkPath + " cannot be read: " + errorText(err);
        return false;
    }
    targets.networkPath = text(raw, liblnk_file_get_utf8_network_path_size, liblnk_file_get_utf8_network_path);
    targets.localPath = text(raw, liblnk_file_get_utf8_local_path_size, liblnk_file_get_utf8_local_path);
    targets.relativePath = text(raw, liblnk_file_get_utf8_relative_path_size, liblnk_file_get_utf8_relative_path);
    return true;
}

// Drive, server and share are dropped: "C:\docs\a.txt" and "\\srv\share\docs\a.txt" both give
// "/docs/a.txt". A relative "..\a.txt" with base "/home/x" gives "/home/x/../a.txt", as dots are
// not folded. An empty result means that the path has no local form.
std::string MapWindowsPath(const std::string& windowsPath, const std::string& baseFolder)
{
    const std::string& p = windowsPath;
    std::string rest;
    std::string root = "/";   // every form but a relative path maps to the root
    if (p.size() >= 2 && isSeparator(p[0]) && isSeparator(p[1])) {
        // \\server\share\rest; device paths (\\?\, \\.\) have no share to stand for.
        std::size_t i = 2;
        const std::size_t server = i;
        while (i < p.size() && !isSeparator(p[i]))
            ++i;
        const std::string serverName = p.substr(server, i - server);
        // A server name with nothing after it, such as "\\srv", names no share and so has no
        // mapping.
        if (serverName.empty() || serverName == "?" || serverName == "." || i >= p.size())
            return {};
        const std::size_t share = ++i;
        while (i < p.size() && !isSeparator(p[i]))
            ++i;
        if (i == share)
            return {};
        rest = p.substr(i);
    } else if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) {
        if (p.size() == 2 || !isSeparator(p[2]))
            return {};   // relative to the drive's current folder, which is not known here
        rest = p.substr(2);
    } else if (!p.empty() && isSeparator(p[0])) {
        rest = p;   // the root of the current drive
    } else if (!p.empty()) {
        if (baseFolder.empty())
            return {};
        rest = p;
        root = baseFolder.back() == '/' ? baseFolder : baseFolder + "/";
    } else {
        return {};
    }
    std::string out = root;
    for (char c : rest) {
        const char d = c == '\\' ? '/' : c;
        // Runs of separators collapse into one. As root ends in "/", this also absorbs the
        // separator that rest usually starts with.
        if (d == '/' && !out.empty() && out.back() == '/')
            continue;
        out += d;
    }
    // A trailing separator is dropped unless the path is the root itself, so "\\srv\share" still
    // gives "/".
    if (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

ResolvedShellLink ResolveShellLink(const std::string& linkPath)
{
    ResolvedShellLink result;
    ShellLinkTargets targets;
    if (!ReadShellLink(linkPath, targets, result.error))
        return result;
    const std::string folder = folderOf(linkPath);
    // Remembers the first target present, so that a failure is reported for it even when later
    // ones were tried too.
    const std::string* first = nullptr;
    for (const std::string* candidate : {&targets.networkPath, &targets.localPath, &targets.relativePath}) {
        if (candidate->empty())
            continue;
        if (!first)
            first = candidate;
        // A target that cannot be mapped or does not exist is passed over, so a missing network
        // file still lets the local or relative path succeed.
        const std::string local = MapWindowsPath(*candidate, folder);
        if (!local.empty() && exists(local)) {
            result.path = local;
            return result;
        }
    }
    if (!first)
        result.error = "The shell link " + linkPath + " has no file target.";
    else if (MapWindowsPath(*first, folder).empty())
        result.error = "The target of the shell link, " + *first + ", has no local path.";
    else
        result.error = "The target of the shell link, " + *first + ", does not exist.";
    return result;
}

}  // namespace win
