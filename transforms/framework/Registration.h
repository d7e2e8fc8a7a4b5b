// Writes and removes the server's registry entries below HKEY_CLASSES_ROOT.
#pragma once

#include "com/unknown.h"

#include <string>

HRESULT RegisterServerEntries(const std::u16string& modulePath);
HRESULT UnregisterServerEntries();
