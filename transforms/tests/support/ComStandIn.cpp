// Stand-ins for the object-model calls the framework makes, for the families the
// object-model layer does not define yet (the build checks its sources and compiles
// only the missing families). They follow the documented behaviour closely enough for
// the framework's tests: 1-D float arrays with any lower bound, length-prefixed BSTRs
// and the task allocator.
#include "TransformSystemTypes.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#ifdef TRANSFORMS_STANDIN_SAFEARRAY
namespace {
// Keeps the element type directly in front of the array header. Callers get a pointer to the array
// member only.
struct ArrayBlock {
    VARTYPE vt;
    SAFEARRAY array;
};

// Steps back from that member to its block, so it is valid only for arrays made by
// SafeArrayCreateVector below.
ArrayBlock* BlockOf(SAFEARRAY* psa)
{
    return reinterpret_cast<ArrayBlock*>(reinterpret_cast<char*>(psa) - offsetof(ArrayBlock, array));
}

// Returns 0 for a type it does not know, and SafeArrayCreateVector then returns null.
ULONG ElementSize(VARTYPE vt)
{
    switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_R4: case VT_INT: case VT_UINT: case VT_ERROR: return 4;
    case VT_I8: case VT_UI8: case VT_R8: case VT_DATE: case VT_CY: return 8;
    default: return 0;
    }
}
} // namespace

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements)
{
    const ULONG size = ElementSize(vt);
    if (size == 0)
        return nullptr;
    auto* block = new (std::nothrow) ArrayBlock{};
    if (!block)
        return nullptr;
    block->vt = vt;
    block->array.cDims = 1;
    block->array.fFeatures = FADF_HAVEVARTYPE;
    block->array.cbElements = size;
    block->array.rgsabound[0] = {cElements, lLbound};
    // Elements start as zero. An empty array still gets room for one, so its data pointer is not
    // null and a null here means that memory ran out.
    block->array.pvData = std::calloc(cElements ? cElements : 1, size);
    if (!block->array.pvData) {
        delete block;
        return nullptr;
    }
    return &block->array;
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa)
{
    if (!psa)
        return S_OK;
    // A locked array is left alone, so each SafeArrayAccessData needs its SafeArrayUnaccessData
    // before the array can be destroyed.
    if (psa->cLocks)
        return static_cast<HRESULT>(0x8002000DL); // DISP_E_ARRAYISLOCKED
    std::free(psa->pvData);
    delete BlockOf(psa);
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa)
{
    return psa ? psa->cDims : 0;
}

UINT SafeArrayGetElemsize(SAFEARRAY* psa)
{
    return psa ? psa->cbElements : 0;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt)
{
    if (!psa || !pvt)
        return E_INVALIDARG;
    *pvt = BlockOf(psa)->vt;
    return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound)
{
    if (!psa || !plLbound)
        return E_INVALIDARG;
    // Dimensions are counted from 1, and vectors have just the one.
    if (nDim != 1)
        return static_cast<HRESULT>(0x8002000BL); // DISP_E_BADINDEX
    *plLbound = psa->rgsabound[0].lLbound;
    return S_OK;
}

// The upper bound is inclusive: a lower bound of -17 with 100 elements gives 82, and an empty
// array from 0 gives -1. The sum is made in 64 bits so that a negative lower bound is not turned
// into a large unsigned number.
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound)
{
    if (!psa || !plUbound)
        return E_INVALIDARG;
    if (nDim != 1)
        return static_cast<HRESULT>(0x8002000BL);
    *plUbound = static_cast<LONG>(static_cast<long long>(psa->rgsabound[0].lLbound) + psa->rgsabound[0].cElements - 1);
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData)
{
    if (!psa || !ppvData)
        return E_INVALIDARG;
    ++psa->cLocks;
    *ppvData = psa->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa)
{
    if (!psa)
        return E_INVALIDARG;
    // Stops the unsigned lock count from wrapping below 0.
    if (psa->cLocks == 0)
        return E_UNEXPECTED;
    --psa->cLocks;
    return S_OK;
}
#endif

#ifdef TRANSFORMS_STANDIN_BSTR
// The block holds a 4-byte length, the text and a terminator, and the returned pointer is to the
// text. The length is in bytes without the terminator, while ui counts characters. A null strIn
// gives ui zero characters.
BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui)
{
    auto* block = static_cast<char*>(std::malloc(sizeof(std::uint32_t) + (static_cast<std::size_t>(ui) + 1) * sizeof(OLECHAR)));
    if (!block)
        return nullptr;
    const std::uint32_t bytes = ui * sizeof(OLECHAR);
    std::memcpy(block, &bytes, sizeof bytes);
    auto* text = reinterpret_cast<OLECHAR*>(block + sizeof(std::uint32_t));
    if (strIn)
        std::memcpy(text, strIn, ui * sizeof(OLECHAR));
    else
        std::memset(text, 0, ui * sizeof(OLECHAR));
    text[ui] = 0;
    return text;
}

BSTR SysAllocString(const OLECHAR* psz)
{
    if (!psz)
        return nullptr;
    UINT n = 0;
    while (psz[n])
        ++n;
    return SysAllocStringLen(psz, n);
}

void SysFreeString(BSTR bstrString)
{
    // The allocation starts at the length in front of the text, so that address has to be freed.
    if (bstrString)
        std::free(reinterpret_cast<char*>(bstrString) - sizeof(std::uint32_t));
}

UINT SysStringLen(BSTR pbstr)
{
    if (!pbstr)
        return 0;
    std::uint32_t bytes = 0;
    // Reads the stored byte count, so characters after an embedded zero are counted as well.
    std::memcpy(&bytes, reinterpret_cast<char*>(pbstr) - sizeof bytes, sizeof bytes);
    return bytes / sizeof(OLECHAR);
}
#endif

#ifdef TRANSFORMS_STANDIN_TASKMEM
LPVOID CoTaskMemAlloc(SIZE_T cb)
{
    // A request for 0 bytes becomes 1, so null is returned only when the allocation fails.
    return std::malloc(cb ? cb : 1);
}

void CoTaskMemFree(LPVOID pv)
{
    std::free(pv);
}
#endif
