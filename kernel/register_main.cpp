// velmor-kernel-register MODULE DATABASE: registers the kernel server (an installer's step).
#include "kernel/registration.h"

#include <exception>
#include <filesystem>
#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "Usage: velmor-kernel-register <kernel module> <database>\n";
        return 1;
    }
    try {
        namespace fs = std::filesystem;
        // Both paths are made absolute because they are read later by processes with other working
        // directories.
        kernel::registerServer(fs::absolute(argv[1]).string(), fs::absolute(argv[2]).string());
    } catch (const std::exception& e) {
        std::cerr << "velmor-kernel-register: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
