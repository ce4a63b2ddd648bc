#pragma once
// The language override stored for one program.
#include <string>

namespace langselect {

// The stored text, "" when the key or the value is missing. A value that is no string raises
// ERegistryException.
std::string ReadLanguage(const std::string& programPath);

// Stores the text as REG_SZ, creating the key when missing; false when the key cannot be opened
// or created. A hive that refuses the write raises ERegistryException.
bool WriteLanguage(const std::string& programPath, const std::string& language);

}  // namespace langselect
