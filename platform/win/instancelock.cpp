/*
 * Uses flock on a named file as a mutex between processes; the open descriptor is the sign of
 * ownership.
 */
#include "platform/win/instancelock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace win {

namespace {

std::string lockPath(const std::string& folder, const std::string& name)
{
    return folder + "/" + name;
}

}  // namespace

NamedMutex::NamedMutex(const std::string& folder, const std::string& name)
{
    int fd = ::open(lockPath(folder, name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    // Does not wait: when the lock is taken, the descriptor is closed and owns() stays false.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return;
    }
    fd_ = fd;
}

NamedMutex::~NamedMutex()
{
    release();
}

void NamedMutex::release()
{
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
        // Makes a second release, or the destructor after a release, do nothing.
        fd_ = -1;
    }
}

bool NamedMutex::isHeld(const std::string& folder, const std::string& name)
{
    int fd = ::open(lockPath(folder, name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    // A shared lock is refused while someone holds the exclusive one. Closing the descriptor drops
    // the lock if it was granted.
    bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

}  // namespace win
