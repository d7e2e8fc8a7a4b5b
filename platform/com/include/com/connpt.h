// Connection points: how an object reaches the sinks of its events.
#pragma once

#include "com/automation.h"

// Lets an event source and its listeners find each other: a client asks the container for the
// connection point of one outgoing interface, hands its sink to Advise and keeps the cookie it
// gets back, and ends the subscription by passing that cookie to Unadvise. The container is
// declared ahead because IConnectionPoint refers back to it before its definition. Two enumerators
// list the points and their connections, and two helpers build them from plain arrays.
struct IConnectionPointContainer;

// One subscription as Next reports it. The receiver owns a reference on pUnk and must release it;
// dwCookie is the value Unadvise takes.
struct CONNECTDATA {
    IUnknown* pUnk;
    DWORD dwCookie;
};
using LPCONNECTDATA = CONNECTDATA*;

inline constexpr IID IID_IConnectionPointContainer = {
    0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IEnumConnectionPoints = {
    0xB196B285, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IConnectionPoint = {
    0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IEnumConnections = {
    0xB196B287, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IPropertyNotifySink = {
    0x9BFBBC02, 0xEFF1, 0x101A, {0x84, 0xED, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

struct IEnumConnections : public IUnknown {
    // S_FALSE means fewer elements than requested; only the first pcFetched entries are filled and
    // need releasing.
    STDMETHOD(Next)(ULONG cConnections, LPCONNECTDATA rgcd, ULONG* pcFetched) PURE;
    STDMETHOD(Skip)(ULONG cConnections) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumConnections** ppEnum) PURE;
};
HARMOLITH_DECLARE_IID(IEnumConnections, IID_IEnumConnections)

struct IConnectionPoint : public IUnknown {
    STDMETHOD(GetConnectionInterface)(IID* pIID) PURE;
    STDMETHOD(GetConnectionPointContainer)(IConnectionPointContainer** ppCPC) PURE;
    // The sink stays referenced until Unadvise, so a sink that also holds its source forms a cycle
    // that the final Release of neither can break.
    STDMETHOD(Advise)(IUnknown* pUnkSink, DWORD* pdwCookie) PURE;
    STDMETHOD(Unadvise)(DWORD dwCookie) PURE;
    STDMETHOD(EnumConnections)(IEnumConnections** ppEnum) PURE;
};
HARMOLITH_DECLARE_IID(IConnectionPoint, IID_IConnectionPoint)

struct IEnumConnectionPoints : public IUnknown {
    STDMETHOD(Next)(ULONG cConnections, IConnectionPoint** ppCP, ULONG* pcFetched) PURE;
    STDMETHOD(Skip)(ULONG cConnections) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumConnectionPoints** ppEnum) PURE;
};
HARMOLITH_DECLARE_IID(IEnumConnectionPoints, IID_IEnumConnectionPoints)

struct IConnectionPointContainer : public IUnknown {
    STDMETHOD(EnumConnectionPoints)(IEnumConnectionPoints** ppEnum) PURE;
    STDMETHOD(FindConnectionPoint)(REFIID riid, IConnectionPoint** ppCP) PURE;
};
HARMOLITH_DECLARE_IID(IConnectionPointContainer, IID_IConnectionPointContainer)

struct IPropertyNotifySink : public IUnknown {
    STDMETHOD(OnChanged)(DISPID dispID) PURE;
    // S_FALSE refuses the change, so a source asks here before altering the value and calls
    // OnChanged afterwards.
    STDMETHOD(OnRequestEdit)(DISPID dispID) PURE;
};
HARMOLITH_DECLARE_IID(IPropertyNotifySink, IID_IPropertyNotifySink)

namespace com {

// Snapshot enumerators; both add a reference to every element they hand out.
HRESULT CreateConnectionEnumerator(const CONNECTDATA* items, ULONG count, IEnumConnections** ppEnum);
HRESULT CreateConnectionPointEnumerator(IConnectionPoint* const* items, ULONG count, IEnumConnectionPoints** ppEnum);

} // namespace com
