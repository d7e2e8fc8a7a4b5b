// The raw parameter block every effect stores: exactly its fixed size, no header, no
// tag, no version. Presets and effect chains hold these bytes, so reading them back
// is all-or-nothing: a short stream leaves the effect's block as it was.
#pragma once

#include "Zezevezovi5.h"

// Writes exactly size bytes; a short write is a failure.
[[nodiscard]] HRESULT WriteParameterBlock(IStream* stream, const void* block, ULONG size);
// Reads exactly size bytes into destination; on a short read or a stream error
// destination is untouched and the result is a failure.
[[nodiscard]] HRESULT ReadParameterBlock(IStream* stream, void* destination, ULONG size);
// A CoTaskMemAlloc copy of the block for GetParameters.
[[nodiscard]] HRESULT CopyParameterBlock(const void* block, ULONG size, BYTE** out);
