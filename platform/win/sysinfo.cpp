/*
 * Finds out who runs the process and on which host from the password database, the environment and
 * the system's host name, and formats a version fixed at build time. The functions keep no state
 * between calls and return an empty string on failure. The user name and the fallback home folder
 * share one password lookup.
 */
#include "platform/win/sysinfo.h"

#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

#ifndef VELMOR_FILE_VERSION
#define VELMOR_FILE_VERSION ""
#endif

namespace win {

namespace {

// One field of the effective user's entry in the password database; "" when there is none.
std::string passwdField(char* passwd::*field)
{
    // The strings in pw point into buf, so the field is copied into the returned string before buf
    // goes.
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->*field)
        return found->*field;
    return {};
}

}  // namespace

std::string UserName()
{
    return passwdField(&passwd::pw_name);
}

std::string HomeFolder()
{
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return home;
    return passwdField(&passwd::pw_dir);
}

std::string ComputerName()
{
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    std::string host(name);
    return host.substr(0, host.find('.'));
}

std::string ProgramFileVersion()
{
    // The fixed version has four 16-bit parts; missing parts are 0.
    const std::string text = VELMOR_FILE_VERSION;
    if (text.empty())
        return {};
    std::uint16_t parts[4] = {0, 0, 0, 0};
    const char* p = text.data();
    const char* end = p + text.size();
    for (int i = 0; i < 4 && p < end; ++i) {
        auto [next, ec] = std::from_chars(p, end, parts[i]);
        if (ec != std::errc())
            return {};
        p = next;
        if (p < end && *p == '.')
            ++p;
    }
    std::string out;
    for (int i = 0; i < 4; ++i) {
        if (i)
            out += '.';
        out += std::to_string(parts[i]);
    }
    return out;
}

}  // namespace win
