// Media types: copies own their format block in task memory.
#include <cstring>

#include "dshow/baseclasses.h"

// Deep-copies, compares and releases media type records, each owning a format block and a counted
// reference in pUnk. CopyMediaType makes the second owner and FreeMediaType ends one; the heap
// helpers and CMediaType are built on these two. Constructors and assignments go through Set,
// which frees the old contents before copying, so the record must hold valid or zeroed pointers
// before Set runs. The buffer methods replace the block only once the new allocation has
// succeeded.
void FreeMediaType(AM_MEDIA_TYPE& mt)
{
    if (mt.cbFormat != 0 || mt.pbFormat != nullptr) {
        CoTaskMemFree(mt.pbFormat);
        mt.cbFormat = 0;
        mt.pbFormat = nullptr;
    }
    // The record's counted reference, taken by CopyMediaType.
    CComPtr<IUnknown> unk;
    // Attach takes the reference over without an AddRef, so leaving this scope releases it exactly
    // once.
    unk.Attach(mt.pUnk);
    mt.pUnk = nullptr;
}

// For records that are themselves in task memory, as CreateMediaType returns them; a CMediaType or
// a stack record needs FreeMediaType instead.
void DeleteMediaType(AM_MEDIA_TYPE* pmt)
{
    if (pmt == nullptr)
        return;
    FreeMediaType(*pmt);
    CoTaskMemFree(pmt);
}

// Overwrites the target without freeing it, so whatever it owned must be released beforehand.
// After E_OUTOFMEMORY the target still shows the source's pUnk without a reference of its own:
// drop or zero the record, but don't pass it to FreeMediaType.
HRESULT CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource)
{
    if (pmtTarget == nullptr || pmtSource == nullptr)
        return E_POINTER;
    *pmtTarget = *pmtSource;
    if (pmtSource->cbFormat != 0 && pmtSource->pbFormat != nullptr) {
        pmtTarget->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(pmtSource->cbFormat));
        if (pmtTarget->pbFormat == nullptr) {
            pmtTarget->cbFormat = 0;
            return E_OUTOFMEMORY;
        }
        std::memcpy(pmtTarget->pbFormat, pmtSource->pbFormat, pmtSource->cbFormat);
    } else {
        // A size without a block, or a block without a size, is normalised to no format at all.
        pmtTarget->cbFormat = 0;
        pmtTarget->pbFormat = nullptr;
    }
    if (pmtTarget->pUnk != nullptr)
        pmtTarget->pUnk->AddRef();
    return S_OK;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* pSrc)
{
    auto* p = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (p == nullptr)
        return nullptr;
    if (pSrc == nullptr) {
        std::memset(p, 0, sizeof(*p));
        return p;
    }
    if (FAILED(CopyMediaType(p, pSrc))) {
        // Only the record is freed, because a failed copy owns neither a block nor a reference.
        CoTaskMemFree(p);
        return nullptr;
    }
    return p;
}

CMediaType::CMediaType() { InitMediaType(); }

CMediaType::CMediaType(const GUID* type)
{
    InitMediaType();
    majortype = *type;
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& rt)
{
    // Set begins with FreeMediaType, which would otherwise free indeterminate pointers.
    InitMediaType();
    Set(rt);
}

CMediaType::CMediaType(const CMediaType& rt) : AM_MEDIA_TYPE()
{
    InitMediaType();
    Set(rt);
}

CMediaType::~CMediaType() { FreeMediaType(*this); }

CMediaType& CMediaType::operator=(const CMediaType& rt)
{
    Set(rt);
    return *this;
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& rt)
{
    Set(rt);
    return *this;
}

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& rt)
{
    // Self-assignment must stop here, or the free below would destroy the source before it is
    // copied.
    if (&rt == static_cast<AM_MEDIA_TYPE*>(this))
        return S_OK;
    FreeMediaType(*this);
    HRESULT hr = CopyMediaType(this, &rt);
    // Clears the borrowed pUnk left by the failed copy, so the destructor won't release it.
    if (FAILED(hr))
        InitMediaType();
    return hr;
}

// Sample size, the flags and pUnk take no part in the comparison.
bool CMediaType::operator==(const CMediaType& rt) const
{
    return majortype == rt.majortype && subtype == rt.subtype && formattype == rt.formattype &&
           cbFormat == rt.cbFormat && (cbFormat == 0 || std::memcmp(pbFormat, rt.pbFormat, cbFormat) == 0);
}

void CMediaType::SetSampleSize(ULONG sz)
{
    if (sz == 0) {
        SetVariableSize();
    } else {
        bFixedSizeSamples = TRUE;
        lSampleSize = sz;
    }
}

// Old contents are not carried over to a new block; on failure the old block and its size stay
// valid.
BYTE* CMediaType::AllocFormatBuffer(ULONG length)
{
    if (cbFormat == length && pbFormat != nullptr)
        return pbFormat;
    auto* p = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (p == nullptr)
        return nullptr;
    CoTaskMemFree(pbFormat);
    pbFormat = p;
    cbFormat = length;
    return p;
}

BYTE* CMediaType::ReallocFormatBuffer(ULONG length)
{
    auto* p = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (p == nullptr)
        return nullptr;
    // Growing from 18 to 40 bytes keeps the first 18 and leaves 22 uninitialised; shrinking from
    // 40 to 18 cuts the tail.
    if (pbFormat != nullptr)
        std::memcpy(p, pbFormat, std::min(length, cbFormat));
    CoTaskMemFree(pbFormat);
    pbFormat = p;
    cbFormat = length;
    return p;
}

BOOL CMediaType::SetFormat(const BYTE* pFormat, ULONG length)
{
    if (AllocFormatBuffer(length) == nullptr)
        return FALSE;
    std::memcpy(pbFormat, pFormat, length);
    return TRUE;
}

void CMediaType::ResetFormatBuffer()
{
    CoTaskMemFree(pbFormat);
    pbFormat = nullptr;
    cbFormat = 0;
}

// Overwrites the pointers without releasing them, so it suits only a record that owns nothing.
void CMediaType::InitMediaType()
{
    std::memset(static_cast<AM_MEDIA_TYPE*>(this), 0, sizeof(AM_MEDIA_TYPE));
    bFixedSizeSamples = TRUE;
    lSampleSize = 1;
}

bool CMediaType::IsPartiallySpecified() const
{
    return majortype == GUID_NULL || subtype == GUID_NULL || formattype == GUID_NULL;
}

// GUID_NULL in p acts as a wildcard. The format block is compared only when p names a format type.
bool CMediaType::MatchesPartial(const CMediaType* p) const
{
    if (p->majortype != GUID_NULL && majortype != p->majortype)
        return false;
    if (p->subtype != GUID_NULL && subtype != p->subtype)
        return false;
    if (p->formattype != GUID_NULL) {
        if (formattype != p->formattype || cbFormat != p->cbFormat)
            return false;
        if (cbFormat != 0 && std::memcmp(pbFormat, p->pbFormat, cbFormat) != 0)
            return false;
    }
    return true;
}
