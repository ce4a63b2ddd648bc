/*
 * Translates between mode bits and attribute flags, and deletes single files.
 */
#include "platform/win/fileattr.h"

#include <sys/stat.h>
#include <unistd.h>

namespace win {

namespace {
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
}

int FileGetAttr(const std::string& path)
{
    struct stat st{};
    if (stat(path.c_str(), &st) != 0)
        return -1;
    int attr = S_ISDIR(st.st_mode) ? faDirectory : faArchive;
    if ((st.st_mode & kWriteBits) == 0)
        attr |= faReadOnly;
    return attr;
}

bool FileSetAttr(const std::string& path, int attributes)
{
    struct stat st{};
    if (stat(path.c_str(), &st) != 0)
        return false;
    mode_t mode = st.st_mode & 07777;
    // Clearing read-only restores the owner's write bit alone: 0664 becomes 0444 when set and 0644
    // when cleared. The mask above keeps the set-id and sticky bits.
    mode = (attributes & faReadOnly) ? (mode & ~kWriteBits) : (mode | S_IWUSR);
    return chmod(path.c_str(), mode) == 0;
}

bool FileIsReadOnly(const std::string& path)
{
    int attr = FileGetAttr(path);
    return attr != -1 && (attr & faReadOnly);
}

bool DeleteFile(const std::string& path)
{
    struct stat st{};
    // Since lstat does not follow links, a link is itself deleted, even one that points to a
    // folder.
    if (lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    return unlink(path.c_str()) == 0;
}

}  // namespace win
