#pragma once
// Shell links (.lnk files) read through liblnk, and their Windows targets mapped to local paths.
//
// The mapping rule, the one used everywhere a Windows path from a file must become a local one:
//   "C:\dir\file"            -> "/dir/file"   (a drive root is the root)
//   "\\server\share\dir\f"   -> "/dir/f"      (so is the root of a share)
//   "dir\f", "..\dir\f"      -> against the folder the relative path belongs to
// Both "\" and "/" separate names. A drive-relative path ("C:file"), a device path ("\\?\",
// "\\.\") or a share without its share name cannot be mapped.
#include <string>

namespace win {

// Targets a link stores, as it stores them (UTF-8, Windows form); empty when absent.
struct ShellLinkTargets {
    std::string networkPath;    // \\server\share\suffix
    std::string localPath;      // C:\base\suffix
    std::string relativePath;   // relative to the link's own folder
};

// Reads a link file; false with a message in `error` when it cannot be read.
bool ReadShellLink(const std::string& linkPath, ShellLinkTargets& targets, std::string& error);

// The local path of a Windows path by the rule above; "" when it cannot be mapped.
std::string MapWindowsPath(const std::string& windowsPath, const std::string& baseFolder);

struct ResolvedShellLink {
    std::string path;    // the existing local target; "" when there is none
    std::string error;   // why there is none
};

// The link's target as the shell gives it, the share before the local path; the relative path
// when neither exists here.
ResolvedShellLink ResolveShellLink(const std::string& linkPath);

// Links larger than this are refused before they are read.
inline constexpr long kMaxShellLinkSize = 1 << 20;

}  // namespace win
