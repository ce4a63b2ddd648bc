/*
 * Finds the folders for application data and temporary files from the XDG variables, with fixed
 * fallbacks. The temporary folder must also pass the privacy check, whether it is the session's
 * runtime folder or one made here.
 */
#include "platform/win/folders.h"

#include "platform/win/exceptions.h"
#include "platform/win/sysinfo.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace win {

namespace {

// XDG says relative paths in these variables are to be ignored.
std::string absoluteEnv(const char* var)
{
    const char* v = std::getenv(var);
    return (v && v[0] == '/') ? std::string(v) : std::string();
}

}  // namespace

bool IsPrivateFolder(const std::string& path)
{
    // Because lstat looks at the link itself, a link to a private folder fails the check.
    struct stat st{};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 077) == 0;
}

std::string UserAppDataFolder()
{
    std::string data = absoluteEnv("XDG_DATA_HOME");
    if (!data.empty())
        return data;
    std::string home = HomeFolder();
    return home.empty() ? std::string() : home + "/.local/share";
}

std::string CommonAppDataFolder()
{
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    if (dirs) {
        std::string all(dirs);
        std::size_t start = 0;
        // Empty and relative entries are skipped: ":share:/opt/share" gives "/opt/share". A list
        // without an absolute entry ends in the default, as an unset variable does.
        while (start <= all.size()) {
            std::size_t end = all.find(':', start);
            if (end == std::string::npos)
                end = all.size();
            std::string dir = all.substr(start, end - start);
            if (!dir.empty() && dir[0] == '/')
                return dir;
            start = end + 1;
        }
    }
    return "/usr/local/share";
}

// A runtime folder that fails the check is passed over quietly, while the fallback folder must
// pass or the call throws. The user id in the name keeps the folders of different users apart
// below a shared base.
std::string TempFolder()
{
    std::string runtime = absoluteEnv("XDG_RUNTIME_DIR");
    if (!runtime.empty() && IsPrivateFolder(runtime))
        return runtime;
    std::string base = absoluteEnv("TMPDIR");
    if (base.empty())
        base = "/tmp";
    std::string dir = base + "/velmor-" + std::to_string(geteuid());
    // An existing folder is the normal case after the first use; the check below decides whether
    // it may be used.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        throw EOSError("Cannot create the temporary folder " + dir + ": " + std::strerror(errno));
    // A folder someone else made in a shared /tmp must not be used.
    if (!IsPrivateFolder(dir))
        throw EOSError("The temporary folder " + dir + " is not private to this user");
    return dir;
}

}  // namespace win
