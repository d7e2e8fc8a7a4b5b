/*
 * Holds the module's two strings in function-local statics, so they are constructed on first use
 * even during another unit's static initialisation. The getters return references, so a later set
 * changes what an earlier caller still holds.
 */
#include "ModuleSettings.h"

namespace {
std::u16string& HelpPath()
{
    static std::u16string value;
    return value;
}
std::u16string& RegistryKey()
{
    static std::u16string value;
    return value;
}
} // namespace

const std::u16string& GetHelpFilePath() { return HelpPath(); }

void SetHelpFilePathValue(std::u16string path) { HelpPath() = std::move(path); }

const std::u16string& GetApplicationRegistryKey() { return RegistryKey(); }

void SetApplicationRegistryKeyValue(std::u16string key) { RegistryKey() = std::move(key); }
