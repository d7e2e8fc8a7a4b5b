// Persistence and property-page discovery interfaces.
#pragma once

#include "com/runtime.h"
#include "com/stream.h"

// Declares how an object's state is saved and restored: GetClassID names the class to recreate,
// Save writes the state and Load reads it back. ISpecifyPropertyPages stands apart and lists the
// pages that edit an object.
inline constexpr IID IID_IPersist = {0x0000010C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IPersistStream = {
    0x00000109, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IPersistStreamInit = {
    0x7FD52380, 0x4E07, 0x101B, {0xAE, 0x2D, 0x08, 0x00, 0x2B, 0x2E, 0xC7, 0x13}};
inline constexpr IID IID_ISpecifyPropertyPages = {
    0xB196B28B, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

struct IPersist : public IUnknown {
    STDMETHOD(GetClassID)(CLSID* pClassID) PURE;
};
HARMOLITH_DECLARE_IID(IPersist, IID_IPersist)

struct IPersistStream : public IPersist {
    STDMETHOD(IsDirty)() PURE;
    STDMETHOD(Load)(IStream* pStm) PURE;
    STDMETHOD(Save)(IStream* pStm, BOOL fClearDirty) PURE;
    STDMETHOD(GetSizeMax)(ULARGE_INTEGER* pcbSize) PURE;
};
HARMOLITH_DECLARE_IID(IPersistStream, IID_IPersistStream)

struct IPersistStreamInit : public IPersist {
    STDMETHOD(IsDirty)() PURE;
    STDMETHOD(Load)(IStream* pStm) PURE;
    STDMETHOD(Save)(IStream* pStm, BOOL fClearDirty) PURE;
    STDMETHOD(GetSizeMax)(ULARGE_INTEGER* pCbSize) PURE;
    // Takes the place of Load when there is no saved state. This interface derives from IPersist,
    // not IPersistStream, so an object offering both must answer each IID.
    STDMETHOD(InitNew)() PURE;
};
HARMOLITH_DECLARE_IID(IPersistStreamInit, IID_IPersistStreamInit)

struct ISpecifyPropertyPages : public IUnknown {
    // The caller frees pElems with CoTaskMemFree.
    STDMETHOD(GetPages)(CAUUID* pPages) PURE;
};
HARMOLITH_DECLARE_IID(ISpecifyPropertyPages, IID_ISpecifyPropertyPages)
