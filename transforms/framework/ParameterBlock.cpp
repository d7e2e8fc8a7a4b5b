/*
 * Copies raw parameter bytes to a stream, from a stream, or into task memory. For the two stream
 * functions a size of 0 succeeds without using the stream, though the stream pointer must still be
 * valid.
 */
#include "ParameterBlock.h"

#include <cstring>
#include <vector>

HRESULT WriteParameterBlock(IStream* stream, const void* block, ULONG size)
{
    if (!stream || (!block && size))
        return E_POINTER;
    if (size == 0)
        return S_OK;
    ULONG written = 0;
    const HRESULT hr = stream->Write(block, size, &written);
    if (FAILED(hr))
        return hr;
    // A stream can report success after taking fewer bytes, so the count decides.
    return written == size ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT ReadParameterBlock(IStream* stream, void* destination, ULONG size)
{
    if (!stream || (!destination && size))
        return E_POINTER;
    if (size == 0)
        return S_OK;
    // Read into a temporary first, so the destination changes only once every byte has arrived.
    std::vector<BYTE> bytes(size);
    ULONG read = 0;
    const HRESULT hr = stream->Read(bytes.data(), size, &read);
    if (FAILED(hr))
        return hr;
    if (read != size)
        return STG_E_READFAULT;
    if (size)
        std::memcpy(destination, bytes.data(), size);
    return S_OK;
}

// The caller frees the copy with CoTaskMemFree. A size of 0 still allocates one byte, so success
// always means a non-null pointer.
HRESULT CopyParameterBlock(const void* block, ULONG size, BYTE** out)
{
    if (!out)
        return E_POINTER;
    *out = static_cast<BYTE*>(CoTaskMemAlloc(size ? size : 1));
    if (!*out)
        return E_OUTOFMEMORY;
    if (size)
        std::memcpy(*out, block, size);
    return S_OK;
}
