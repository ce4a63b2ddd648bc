/*
 * Keeps each program's language as a string value in the current user's registry, with the
 * program's path as the value name. Reading opens the key read-only, so a lookup does not create
 * it.
 */
#include "langselect/language.h"

#include "platform/win/languagekey.h"
#include "platform/win/registry.h"

namespace langselect {

std::string ReadLanguage(const std::string& programPath)
{
    TRegistry reg(HKEY_CURRENT_USER);
    if (!reg.OpenKeyReadOnly(win::kLanguageOverrideKey))
        return {};
    return reg.ReadString(programPath);
}

bool WriteLanguage(const std::string& programPath, const std::string& language)
{
    TRegistry reg(HKEY_CURRENT_USER);
    if (!reg.OpenKey(win::kLanguageOverrideKey, true))
        return false;
    reg.WriteString(programPath, language);
    return true;
}

}  // namespace langselect
