// Device drivers of the tests' own, served in process: two drivers with two devices each
// (the first with a settings dialog), and a class whose creation fails.
#pragma once

#include <string>

#include "win/types.h"

// {6C1D0A52-3E7B-4F0A-9B61-2B8F0E4D7A01}: "Fake A 1", "Fake A 2", with a settings dialog.
inline constexpr GUID kFakeDriverA = {0x6c1d0a52, 0x3e7b, 0x4f0a, {0x9b, 0x61, 0x2b, 0x8f, 0x0e, 0x4d, 0x7a, 0x01}};
// {6C1D0A52-3E7B-4F0A-9B61-2B8F0E4D7A02}: "Fake B 1", "Fake B 2", without one.
inline constexpr GUID kFakeDriverB = {0x6c1d0a52, 0x3e7b, 0x4f0a, {0x9b, 0x61, 0x2b, 0x8f, 0x0e, 0x4d, 0x7a, 0x02}};
// {6C1D0A52-3E7B-4F0A-9B61-2B8F0E4D7A03}: registered, but no object can be made.
inline constexpr GUID kFakeDriverBroken = {
    0x6c1d0a52, 0x3e7b, 0x4f0a, {0x9b, 0x61, 0x2b, 0x8f, 0x0e, 0x4d, 0x7a, 0x03}};

// What the last settings dialog was asked for.
struct FakeDriverSettingsCall {
    int calls = 0;
    long device = -1; // the device index the driver was set to
    std::u16string key;
    unsigned long parent = 0;
};
