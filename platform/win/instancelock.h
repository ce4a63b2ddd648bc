#pragma once
// A named mutex between the processes of one user: an exclusive lock on a file in the user's
// private runtime folder. The lock goes with the process, so a crashed owner never blocks a start.
#include <string>

namespace win {

class NamedMutex {
public:
    // Takes the lock when it is free; owns() tells whether this process got it.
    NamedMutex(const std::string& folder, const std::string& name);
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    bool owns() const { return fd_ >= 0; }
    void release();

    // True when another process holds the mutex of that name (the "open existing" test).
    static bool isHeld(const std::string& folder, const std::string& name);

private:
    int fd_ = -1;
};

}  // namespace win
