// SAFEARRAY. Descriptors carry their VARTYPE in the 16 bytes before them, as
// FADF_HAVEVARTYPE promises. Every array this layer creates is remembered, so a
// second destroy or a descriptor we never made is refused instead of freed.
//
// Dimension order: SafeArrayCreate's rgsabound[0] is the first dimension and varies
// fastest in memory; the descriptor stores the bounds reversed (rgsabound[cDims-1]
// is the first dimension), so rgsabound[0] of the descriptor is the slowest one and
// the one SafeArrayRedim may change. rgIndices[i] indexes dimension i+1.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_set>

#include "array_data.h"
#include "com/audio_block.h"
#include "com/automation.h"

namespace {

// A multiple of the usual heap alignment, so the descriptor behind the prefix is aligned as well
// as the block itself. The type sits in the last four bytes.
constexpr std::size_t kPrefix = 16;
constexpr ULONG kMaxLocks = 0xFFFF;

// Guards the set returned by Arrays(). Hold it for every use of that set.
std::mutex g_arraysLock;
std::atomic<std::uint64_t> g_allocations{0};
std::unordered_set<const SAFEARRAY*>& Arrays()
{
    // Allocated once and not deleted, so arrays can still be destroyed by code that runs during
    // program exit.
    static auto* arrays = new std::unordered_set<const SAFEARRAY*>;
    return *arrays;
}

// Looks up the pointer value alone and doesn't read through it.
bool IsOurs(const SAFEARRAY* psa)
{
    std::lock_guard<std::mutex> lock(g_arraysLock);
    return Arrays().count(psa) != 0;
}

// Size of one element, or 0 for a type that can't be stored. SafeArrayAllocDescriptorEx turns the
// 0 into DISP_E_BADVARTYPE, so a new type needs a line here first.
ULONG ElementSize(VARTYPE vt)
{
    switch (vt) {
    case VT_I1:
    case VT_UI1: return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR: return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_DATE:
    case VT_CY: return 8;
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH: return sizeof(void*);
    case VT_VARIANT: return sizeof(VARIANT);
    case VT_DECIMAL: return 16;
    default: return 0;
    }
}

// The ownership flags choose how elements are cleared, read, stored and copied. A type without one
// is handled as plain bytes, so a type that owns something must get its flag here.
USHORT FeaturesFor(VARTYPE vt)
{
    switch (vt) {
    case VT_BSTR: return FADF_HAVEVARTYPE | FADF_BSTR;
    case VT_UNKNOWN: return FADF_HAVEVARTYPE | FADF_UNKNOWN;
    case VT_DISPATCH: return FADF_HAVEVARTYPE | FADF_DISPATCH;
    case VT_VARIANT: return FADF_HAVEVARTYPE | FADF_VARIANT;
    default: return FADF_HAVEVARTYPE;
    }
}

// Valid only when FADF_HAVEVARTYPE is set. Other descriptors may have no prefix to read.
VARTYPE StoredVartype(const SAFEARRAY* psa)
{
    DWORD vt;
    std::memcpy(&vt, reinterpret_cast<const BYTE*>(psa) - sizeof(DWORD), sizeof vt);
    return static_cast<VARTYPE>(vt);
}

// SAFEARRAY already contains one bound, so three dimensions add two more. cDims must be at least
// 1, or the subtraction wraps.
std::size_t DescriptorBytes(UINT cDims) { return sizeof(SAFEARRAY) + (cDims - 1) * sizeof(SAFEARRAYBOUND); }

// Total element count, or false when it overflows or a bound would leave LONG.
bool ElementCount(const SAFEARRAY* psa, std::size_t& count)
{
    std::size_t n = 1;
    for (USHORT d = 0; d < psa->cDims; ++d) {
        const SAFEARRAYBOUND& b = psa->rgsabound[d];
        // Works in 64 bits so that the sum itself can't overflow. One element at lower bound
        // 2147483647 is accepted, two are not. An empty dimension has no last index to check.
        if (b.cElements > 0 && static_cast<long long>(b.lLbound) + b.cElements - 1 > std::numeric_limits<LONG>::max())
            return false;
        // Bounds of 3 and 4 elements multiply to 12, and one empty dimension makes the total 0.
        if (__builtin_mul_overflow(n, static_cast<std::size_t>(b.cElements), &n))
            return false;
    }
    count = n;
    return true;
}

bool DataBytes(const SAFEARRAY* psa, std::size_t& bytes)
{
    std::size_t n;
    if (!ElementCount(psa, n) || __builtin_mul_overflow(n, static_cast<std::size_t>(psa->cbElements), &bytes))
        return false;
    // Larger blocks are refused because pointer differences inside them wouldn't fit ptrdiff_t.
    return bytes <= static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max());
}

// Releases what the elements own (strings, references, variants), leaving zeros.
void ClearElements(SAFEARRAY* psa, std::size_t first, std::size_t count)
{
    if (psa->pvData == nullptr)
        return;
    // first and count are elements in memory order, not indices of a dimension. The caller keeps
    // them within the array.
    BYTE* base = static_cast<BYTE*>(psa->pvData) + first * psa->cbElements;
    if (psa->fFeatures & FADF_BSTR) {
        auto* p = reinterpret_cast<BSTR*>(base);
        for (std::size_t i = 0; i < count; ++i) {
            SysFreeString(p[i]);
            // Zeroed so that a later clear of the same slot finds nothing to free.
            p[i] = nullptr;
        }
    } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
        auto* p = reinterpret_cast<IUnknown**>(base);
        for (std::size_t i = 0; i < count; ++i) {
            if (p[i] != nullptr)
                p[i]->Release();
            p[i] = nullptr;
        }
    } else if (psa->fFeatures & FADF_VARIANT) {
        auto* p = reinterpret_cast<VARIANT*>(base);
        for (std::size_t i = 0; i < count; ++i)
            VariantClear(&p[i]);
    }
}

// cLocks is a plain field of a public struct. The atomic view lets several threads lock and unlock
// without losing a count.
std::atomic_ref<ULONG> Locks(SAFEARRAY* psa) { return std::atomic_ref<ULONG>(psa->cLocks); }

} // namespace

HRESULT SafeArrayAllocDescriptorEx(VARTYPE vt, UINT cDims, SAFEARRAY** ppsaOut)
{
    if (ppsaOut == nullptr)
        return E_INVALIDARG;
    *ppsaOut = nullptr;
    // cDims is stored in 16 bits, so a larger count would be cut off.
    if (cDims == 0 || cDims > 0xFFFF)
        return E_INVALIDARG;
    const ULONG size = ElementSize(vt);
    if (size == 0)
        return DISP_E_BADVARTYPE;
    ++g_allocations;
    // Zeroed memory gives a null pvData, no locks and empty bounds, so the descriptor can be
    // destroyed before data is attached.
    auto* block = static_cast<BYTE*>(std::calloc(1, kPrefix + DescriptorBytes(cDims)));
    if (block == nullptr)
        return E_OUTOFMEMORY;
    const DWORD stored = vt;
    std::memcpy(block + kPrefix - sizeof(DWORD), &stored, sizeof stored);
    auto* psa = reinterpret_cast<SAFEARRAY*>(block + kPrefix);
    psa->cDims = static_cast<USHORT>(cDims);
    psa->fFeatures = FeaturesFor(vt);
    psa->cbElements = size;
    {
        // From here on the destroy functions accept this descriptor as one they may free.
        std::lock_guard<std::mutex> lock(g_arraysLock);
        Arrays().insert(psa);
    }
    *ppsaOut = psa;
    return S_OK;
}

HRESULT SafeArrayAllocDescriptor(UINT cDims, SAFEARRAY** ppsaOut)
{
    // Without a type the caller sets cbElements and fFeatures itself.
    HRESULT hr = SafeArrayAllocDescriptorEx(VT_UI1, cDims, ppsaOut);
    // Clearing the flags drops FADF_HAVEVARTYPE too, so SafeArrayGetVartype doesn't report the
    // VT_UI1 that was only used to get a descriptor.
    if (SUCCEEDED(hr))
        (*ppsaOut)->fFeatures = 0;
    return hr;
}

HRESULT SafeArrayAllocData(SAFEARRAY* psa)
{
    if (psa == nullptr || psa->cbElements == 0)
        return E_INVALIDARG;
    std::size_t bytes;
    // The size comes from the bounds and cbElements, so both must be final before this call. A
    // size that overflows is reported as out of memory.
    if (!DataBytes(psa, bytes))
        return E_OUTOFMEMORY;
    ++g_allocations;
    void* data = com::detail::AllocArrayData(bytes);
    if (data == nullptr)
        return E_OUTOFMEMORY;
    psa->pvData = data;
    return S_OK;
}

// Frees the descriptor alone. pvData isn't looked at, so the data has to be released first.
HRESULT SafeArrayDestroyDescriptor(SAFEARRAY* psa)
{
    if (psa == nullptr)
        return S_OK;
    if (psa->cLocks != 0)
        return DISP_E_ARRAYISLOCKED;
    {
        std::lock_guard<std::mutex> lock(g_arraysLock);
        // Erasing under the lock lets just one of two competing calls go on to free. A descriptor
        // not in the set succeeds without a free if its flags say the caller provided the memory.
        if (Arrays().erase(psa) == 0)
            return (psa->fFeatures & (FADF_AUTO | FADF_STATIC | FADF_EMBEDDED)) ? S_OK : E_INVALIDARG;
    }
    // Steps back over the prefix to the address calloc returned.
    std::free(reinterpret_cast<BYTE*>(psa) - kPrefix);
    return S_OK;
}

HRESULT SafeArrayDestroyData(SAFEARRAY* psa)
{
    if (psa == nullptr)
        return E_INVALIDARG;
    if (psa->cLocks != 0)
        return DISP_E_ARRAYISLOCKED;
    std::size_t count;
    // If the count can't be computed, clearing is skipped, since there is no valid range to walk.
    if (ElementCount(psa, count))
        ClearElements(psa, 0, count);
    // Memory the caller provided (FADF_STATIC, FADF_AUTO, FADF_EMBEDDED) is not ours.
    if (!(psa->fFeatures & (FADF_AUTO | FADF_STATIC | FADF_EMBEDDED))) {
        com::detail::FreeArrayData(psa->pvData);
        psa->pvData = nullptr;
    }
    return S_OK;
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa)
{
    if (psa == nullptr)
        return S_OK;
    if (psa->cLocks != 0)
        return DISP_E_ARRAYISLOCKED;
    const bool ours = IsOurs(psa);
    // Checked before the data is touched, so a refused descriptor keeps its elements.
    if (!ours && !(psa->fFeatures & (FADF_AUTO | FADF_STATIC | FADF_EMBEDDED)))
        return E_INVALIDARG;
    // Data goes first because finding and clearing it needs the bounds and flags in the
    // descriptor.
    HRESULT hr = SafeArrayDestroyData(psa);
    if (FAILED(hr))
        return hr;
    return SafeArrayDestroyDescriptor(psa);
}

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound)
{
    if (rgsabound == nullptr)
        return nullptr;
    SAFEARRAY* psa;
    if (FAILED(SafeArrayAllocDescriptorEx(vt, cDims, &psa)))
        return nullptr;
    // Bounds of 2 and 3 elements are stored as 3, then 2. Accessors undo this with cDims - nDim.
    for (UINT d = 0; d < cDims; ++d)
        psa->rgsabound[cDims - 1 - d] = rgsabound[d];
    if (FAILED(SafeArrayAllocData(psa))) {
        // Without data there is no usable array, so the descriptor is released and every failure
        // looks the same to the caller: null.
        SafeArrayDestroyDescriptor(psa);
        return nullptr;
    }
    return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements)
{
    SAFEARRAYBOUND bound{cElements, lLbound};
    return SafeArrayCreate(vt, 1, &bound);
}

UINT SafeArrayGetDim(SAFEARRAY* psa) { return psa == nullptr ? 0 : psa->cDims; }

UINT SafeArrayGetElemsize(SAFEARRAY* psa) { return psa == nullptr ? 0 : psa->cbElements; }

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound)
{
    if (psa == nullptr || plLbound == nullptr)
        return E_INVALIDARG;
    // Dimensions count from 1. In a three-dimensional array, nDim 1 reads rgsabound[2] and nDim 3
    // reads rgsabound[0].
    if (nDim == 0 || nDim > psa->cDims)
        return DISP_E_BADINDEX;
    *plLbound = psa->rgsabound[psa->cDims - nDim].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound)
{
    if (psa == nullptr || plUbound == nullptr)
        return E_INVALIDARG;
    if (nDim == 0 || nDim > psa->cDims)
        return DISP_E_BADINDEX;
    const SAFEARRAYBOUND& b = psa->rgsabound[psa->cDims - nDim];
    // Computed in 64 bits. An empty dimension gives one less than its lower bound, so 0 elements
    // from 0 give -1.
    const long long ub = static_cast<long long>(b.lLbound) + b.cElements - 1;
    if (ub > std::numeric_limits<LONG>::max())
        return DISP_E_OVERFLOW;
    *plUbound = static_cast<LONG>(ub);
    return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt)
{
    if (psa == nullptr || pvt == nullptr)
        return E_INVALIDARG;
    // The stored type is exact and goes first. The flags are a fallback that recognizes only the
    // owning types; plain data without a stored type has no answer.
    if (psa->fFeatures & FADF_HAVEVARTYPE)
        *pvt = StoredVartype(psa);
    else if (psa->fFeatures & FADF_BSTR)
        *pvt = VT_BSTR;
    else if (psa->fFeatures & FADF_UNKNOWN)
        *pvt = VT_UNKNOWN;
    else if (psa->fFeatures & FADF_DISPATCH)
        *pvt = VT_DISPATCH;
    else if (psa->fFeatures & FADF_VARIANT)
        *pvt = VT_VARIANT;
    else
        return E_INVALIDARG;
    return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* psa)
{
    if (psa == nullptr)
        return E_INVALIDARG;
    auto locks = Locks(psa);
    ULONG n = locks.load();
    // A failed exchange reloads n, so the limit is tested again on every try. A plain increment
    // could step past it when threads compete.
    do {
        if (n >= kMaxLocks)
            return E_UNEXPECTED;
    } while (!locks.compare_exchange_weak(n, n + 1));
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa)
{
    if (psa == nullptr)
        return E_INVALIDARG;
    auto locks = Locks(psa);
    ULONG n = locks.load();
    do {
        // Unlocking an array that isn't locked is refused; otherwise the count would wrap and the
        // array would stay locked.
        if (n == 0)
            return E_UNEXPECTED;
    } while (!locks.compare_exchange_weak(n, n - 1));
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData)
{
    if (psa == nullptr || ppvData == nullptr)
        return E_INVALIDARG;
    // Locked before the pointer is handed out, because destroy and redim refuse a locked array.
    // Each success must be paired with SafeArrayUnaccessData.
    HRESULT hr = SafeArrayLock(psa);
    if (FAILED(hr))
        return hr;
    *ppvData = psa->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }

// Takes no lock itself. The pointer stays good only until the array is resized or destroyed.
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, LONG* rgIndices, void** ppvData)
{
    if (psa == nullptr || rgIndices == nullptr || ppvData == nullptr)
        return E_INVALIDARG;
    std::size_t offset = 0;
    std::size_t stride = 1;
    for (USHORT i = 0; i < psa->cDims; ++i) {
        const SAFEARRAYBOUND& b = psa->rgsabound[psa->cDims - 1 - i];
        // Measured from the lower bound in 64 bits, so extreme indices can't wrap into range.
        const long long rel = static_cast<long long>(rgIndices[i]) - b.lLbound;
        if (rel < 0 || rel >= static_cast<long long>(b.cElements))
            return DISP_E_BADINDEX;
        // The first dimension has stride 1. With 3 by 4 elements from 0, the indices 2 and 1 give
        // 2 * 1 + 1 * 3 = 5.
        offset += static_cast<std::size_t>(rel) * stride;
        stride *= b.cElements;
    }
    *ppvData = static_cast<BYTE*>(psa->pvData) + offset * psa->cbElements;
    return S_OK;
}

// The caller receives its own copy or reference and must release it. What pv held before is
// overwritten, not freed.
HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv)
{
    if (pv == nullptr)
        return E_INVALIDARG;
    void* p;
    HRESULT hr = SafeArrayPtrOfIndex(psa, rgIndices, &p);
    if (FAILED(hr))
        return hr;
    if (psa->fFeatures & FADF_BSTR) {
        BSTR src = *static_cast<BSTR*>(p);
        BSTR copy = nullptr;
        // Copied by byte length, so embedded zeros and odd lengths survive. A null string stays
        // null.
        if (src != nullptr &&
            (copy = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(src), SysStringByteLen(src))) == nullptr)
            return E_OUTOFMEMORY;
        *static_cast<BSTR*>(pv) = copy;
    } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
        IUnknown* u = *static_cast<IUnknown**>(p);
        if (u != nullptr)
            u->AddRef();
        *static_cast<IUnknown**>(pv) = u;
    } else if (psa->fFeatures & FADF_VARIANT) {
        // VariantCopy clears its destination first, so the caller's possibly uninitialized memory
        // must be made empty beforehand.
        VariantInit(static_cast<VARIANT*>(pv));
        return VariantCopy(static_cast<VARIANT*>(pv), static_cast<VARIANT*>(p));
    } else {
        std::memcpy(pv, p, psa->cbElements);
    }
    return S_OK;
}

// Stores a copy or an added reference, so the caller keeps its own. Strings and interfaces are
// passed as the pointer itself, other types as the address of the value.
HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv)
{
    void* p;
    HRESULT hr = SafeArrayPtrOfIndex(psa, rgIndices, &p);
    if (FAILED(hr))
        return hr;
    if (psa->fFeatures & FADF_BSTR) {
        // pv is the BSTR itself, as on Windows.
        auto src = static_cast<BSTR>(pv);
        BSTR copy = nullptr;
        if (src != nullptr &&
            (copy = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(src), SysStringByteLen(src))) == nullptr)
            return E_OUTOFMEMORY;
        // The old string is freed only after the copy succeeded. A failure leaves the element
        // intact, and storing an element's own string works.
        SysFreeString(*static_cast<BSTR*>(p));
        *static_cast<BSTR*>(p) = copy;
    } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
        auto* u = static_cast<IUnknown*>(pv);
        if (u != nullptr)
            u->AddRef();
        // The new pointer is referenced and in place before the old one is released. Storing the
        // same object is thus harmless, and code run by Release doesn't find the old pointer in
        // the slot.
        IUnknown* old = *static_cast<IUnknown**>(p);
        *static_cast<IUnknown**>(p) = u;
        if (old != nullptr)
            old->Release();
    } else if (psa->fFeatures & FADF_VARIANT) {
        if (pv == nullptr)
            return E_INVALIDARG;
        return VariantCopy(static_cast<VARIANT*>(p), static_cast<VARIANT*>(pv));
    } else {
        if (pv == nullptr)
            return E_INVALIDARG;
        std::memcpy(p, pv, psa->cbElements);
    }
    return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut)
{
    if (ppsaOut == nullptr)
        return E_INVALIDARG;
    *ppsaOut = nullptr;
    if (psa == nullptr)
        return S_OK;
    VARTYPE vt;
    // The copy is built from the type, so the type must be known and its size must match the
    // source's elements; otherwise the loops below would step wrongly.
    if (FAILED(SafeArrayGetVartype(psa, &vt)) || ElementSize(vt) != psa->cbElements)
        return E_INVALIDARG;
    std::size_t count;
    if (!ElementCount(psa, count))
        return E_OUTOFMEMORY;
    SAFEARRAY* out;
    HRESULT hr = SafeArrayAllocDescriptorEx(vt, psa->cDims, &out);
    if (FAILED(hr))
        return hr;
    // Both sides are in descriptor order, so nothing is reversed here.
    for (USHORT d = 0; d < psa->cDims; ++d)
        out->rgsabound[d] = psa->rgsabound[d];
    if (FAILED(hr = SafeArrayAllocData(out))) {
        SafeArrayDestroyDescriptor(out);
        return hr;
    }
    if (psa->pvData != nullptr) {
        if (out->fFeatures & FADF_BSTR) {
            auto* s = static_cast<BSTR*>(psa->pvData);
            auto* d = static_cast<BSTR*>(out->pvData);
            for (std::size_t i = 0; i < count; ++i) {
                // A null source string leaves its slot unwritten, so this loop relies on
                // AllocArrayData returning zeroed memory.
                if (s[i] != nullptr &&
                    (d[i] = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(s[i]), SysStringByteLen(s[i]))) == nullptr) {
                    // Releases the strings copied so far along with the array.
                    SafeArrayDestroy(out);
                    return E_OUTOFMEMORY;
                }
            }
        } else if (out->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
            auto* s = static_cast<IUnknown**>(psa->pvData);
            auto* d = static_cast<IUnknown**>(out->pvData);
            for (std::size_t i = 0; i < count; ++i)
                if ((d[i] = s[i]) != nullptr)
                    d[i]->AddRef();
        } else if (out->fFeatures & FADF_VARIANT) {
            auto* s = static_cast<VARIANT*>(psa->pvData);
            auto* d = static_cast<VARIANT*>(out->pvData);
            for (std::size_t i = 0; i < count; ++i) {
                if (FAILED(hr = VariantCopy(&d[i], &s[i]))) {
                    SafeArrayDestroy(out);
                    return hr;
                }
            }
        } else {
            std::memcpy(out->pvData, psa->pvData, count * psa->cbElements);
        }
    }
    *ppsaOut = out;
    return S_OK;
}

// Changes only the slowest dimension, so elements that remain keep their offset and the block can
// be resized without rearranging it.
HRESULT SafeArrayRedim(SAFEARRAY* psa, SAFEARRAYBOUND* psaboundNew)
{
    if (psa == nullptr || psaboundNew == nullptr || psa->cDims == 0)
        return E_INVALIDARG;
    if (psa->cLocks != 0)
        return DISP_E_ARRAYISLOCKED;
    if (psa->fFeatures & (FADF_FIXEDSIZE | FADF_AUTO | FADF_STATIC | FADF_EMBEDDED))
        return DISP_E_ARRAYISLOCKED;
    std::size_t oldCount;
    if (!ElementCount(psa, oldCount))
        return E_INVALIDARG;
    const SAFEARRAYBOUND saved = psa->rgsabound[0];
    // Put in place early so that ElementCount and DataBytes check the new shape. The saved bound
    // goes back if they refuse it.
    psa->rgsabound[0] = *psaboundNew;
    std::size_t newCount, newBytes;
    if (!ElementCount(psa, newCount) || !DataBytes(psa, newBytes)) {
        psa->rgsabound[0] = saved;
        return E_OUTOFMEMORY;
    }
    if (newCount < oldCount) {
        psa->rgsabound[0] = saved;
        // What the dropped elements own must be released before their memory goes. Shrinking 3 by
        // 4 to 3 by 2 clears elements 6 to 11.
        ClearElements(psa, newCount, oldCount - newCount);
        psa->rgsabound[0] = *psaboundNew;
    }
    ++g_allocations;
    void* data = com::detail::ReallocArrayData(psa->pvData, oldCount * psa->cbElements, newBytes);
    if (data == nullptr) {
        psa->rgsabound[0] = saved;
        return E_OUTOFMEMORY;
    }
    // New slots must be zero, or a later clear would free whatever bytes happened to be there.
    if (newCount > oldCount)
        std::memset(static_cast<BYTE*>(data) + oldCount * psa->cbElements, 0, (newCount - oldCount) * psa->cbElements);
    psa->pvData = data;
    return S_OK;
}

// Counts attempts at descriptors, data blocks and resizes, failed ones included. Relaxed order
// suffices because no other data depends on the number.
std::uint64_t com::SafeArrayAllocationCount() noexcept { return g_allocations.load(std::memory_order_relaxed); }

