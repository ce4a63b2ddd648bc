#pragma once
// The shell's special folders on Linux (XDG base directories).
#include <string>

namespace win {

// The user's application data: $XDG_DATA_HOME, else ~/.local/share. "" when no home is known.
std::string UserAppDataFolder();
// Application data shared by all users: the first folder of $XDG_DATA_DIRS, else /usr/local/share.
std::string CommonAppDataFolder();
// A folder for temporary files that only this user can enter (mode 0700, owned by the user):
// $XDG_RUNTIME_DIR when it passes that check, else a folder of the user's own below $TMPDIR or /tmp,
// created on first use. EOSError when no such folder can be had.
std::string TempFolder();
// Only the user may enter it: a real folder (no link), owned by the user, no access for others.
bool IsPrivateFolder(const std::string& path);

}  // namespace win
