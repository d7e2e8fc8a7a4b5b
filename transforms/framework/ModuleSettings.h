// Module-wide values the editor hands over once at start-up (on the UI thread, before
// any effect runs); read later without a lock.
#pragma once

#include <string>

const std::u16string& GetHelpFilePath();
void SetHelpFilePathValue(std::u16string path);
const std::u16string& GetApplicationRegistryKey();
void SetApplicationRegistryKeyValue(std::u16string key);
