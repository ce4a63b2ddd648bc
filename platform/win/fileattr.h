#pragma once
// File attributes in the manner of the system's FileGetAttr/FileSetAttr, from the mode bits.
// Read-only means nobody has the write bit, so the answer does not depend on who asks (root too).
#include <string>

namespace win {

enum FileAttribute : int {
    faReadOnly = 0x01,
    faDirectory = 0x10,
    faArchive = 0x20,   // every file that is not a folder
};

// The attributes of the file or folder (links followed); -1 when it does not exist.
int FileGetAttr(const std::string& path);
// Sets or clears faReadOnly; the other bits cannot be changed. Setting it removes every write bit,
// clearing it gives the owner the write bit back.
bool FileSetAttr(const std::string& path, int attributes);
bool FileIsReadOnly(const std::string& path);
// Deletes a file, never a folder; false when it could not be deleted.
bool DeleteFile(const std::string& path);

}  // namespace win
