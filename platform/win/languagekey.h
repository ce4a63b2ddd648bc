#pragma once
// The run time's per-program language override below HKEY_CURRENT_USER: one string value per
// program, named by the program's full path, holding a language code such as "SVE" or "ENU".
// Lingopick writes the desktop client's value; the viewer's help reads the viewer's own.
namespace win {

inline constexpr const char* kLanguageOverrideKey = "\\Software\\Embarcadero\\Locales";

}  // namespace win
