// The library's entry points bound at their first use, as a program that must also run
// where the library is missing binds them: nothing links against mf.so, and no call reaches
// it unless Bind() found it.
#pragma once

#include "mf/mfapi.h"

namespace mf {

struct Api {
    decltype(&::MFStartup) MFStartup;
    decltype(&::MFShutdown) MFShutdown;
    decltype(&::MFCreateMediaType) MFCreateMediaType;
    decltype(&::MFCreateWaveFormatExFromMFMediaType) MFCreateWaveFormatExFromMFMediaType;
    decltype(&::MFCreateSample) MFCreateSample;
    decltype(&::MFCreateMemoryBuffer) MFCreateMemoryBuffer;
    decltype(&::MFCreateSourceReaderFromURL) MFCreateSourceReaderFromURL;
    decltype(&::MFCreateSinkWriterFromURL) MFCreateSinkWriterFromURL;
    decltype(&::PropVariantToInt64) PropVariantToInt64;
};

// The library's name for LoadLibraryW.
inline constexpr const char16_t* kLibraryName = u"mf.dll";

// Loads the library (once it has loaded it stays) and resolves every entry point; null when
// it cannot be loaded or lacks one.
const Api* Bind();

} // namespace mf
