// The object model for classes that are their own most derived type, as the media graph's
// filters, pins and allocators are: the class is created with new, answers queries through a
// virtual NonDelegatingQueryInterface, and so cannot be wrapped in CComObject or
// CComContainedObject. Its count and outer unknown are CComObjectRootEx's; these helpers give
// it the IUnknown shapes those wrappers give an ATL class, and the pool object that CComObject
// cannot express (a last release that returns the object to its owner).
// Thread: any, as the object's own count is.
#pragma once

#include <utility>

#include "com/atl/object.h"

namespace com::atl {

// The object's own IUnknown, whose calls are the non-delegating ones: its controlling unknown
// when it is not aggregated, and what an outer object holds of it (AggregateHolder's part). A
// member of Owner; Owner has NonDelegatingQueryInterface, NonDelegatingAddRef and
// NonDelegatingRelease.
template <class Owner> class CComNonDelegatingUnknown final : public IUnknown {
public:
    explicit CComNonDelegatingUnknown(Owner* owner) : m_owner(owner) {}
    CComNonDelegatingUnknown(const CComNonDelegatingUnknown&) = delete;
    CComNonDelegatingUnknown& operator=(const CComNonDelegatingUnknown&) = delete;
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override
    {
        return m_owner->NonDelegatingQueryInterface(iid, ppv);
    }
    STDMETHOD_(ULONG, AddRef)() override { return m_owner->NonDelegatingAddRef(); }
    STDMETHOD_(ULONG, Release)() override { return m_owner->NonDelegatingRelease(); }

private:
    Owner* m_owner;
};

// Drops one reference of an object created with new and destroys it at the last, as
// CComObject::Release does; references taken and dropped while it is destroyed cannot destroy
// it again.
template <class T> ULONG InternalReleaseAndDelete(T* self)
{
    const ULONG n = self->InternalRelease();
    if (n == 0) {
        self->m_dwRef = kDestructionGuard;
        delete self;
    }
    return n;
}

} // namespace com::atl

// The IUnknown of every interface of a class whose identity is its controlling unknown
// (m_pOuterUnknown: the outer object, or the class's own CComNonDelegatingUnknown): every call
// goes there, as CComContainedObject's calls do.
#define DECLARE_CONTROLLING_UNKNOWN()                                                                                  \
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override { return this->OuterQueryInterface(iid, ppv); }         \
    STDMETHOD_(ULONG, AddRef)() override { return this->OuterAddRef(); }                                               \
    STDMETHOD_(ULONG, Release)() override { return this->OuterRelease(); }

// The IUnknown of a part of a larger object (a pin of its filter): the part answers queries
// for its own interfaces through lookup(iid, ppv), and its references are the owner's, so it
// lives and dies with the owner.
#define DECLARE_PART_UNKNOWN(lookup, owner)                                                                            \
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override { return lookup(iid, ppv); }                            \
    STDMETHOD_(ULONG, AddRef)() override { return (owner)->AddRef(); }                                                 \
    STDMETHOD_(ULONG, Release)() override { return (owner)->Release(); }

// An object of a pool (a media sample of its allocator): counted and queried through Base's
// COM map like any other, but its last release hands it back through Base::ReturnToOwner()
// instead of destroying it; the owner destroys it with delete, and sets the count of an object
// it hands out again.
template <class Base> class CComObjectPooled : public Base {
public:
    template <class... Args> explicit CComObjectPooled(Args&&... args) : Base(std::forward<Args>(args)...) {}
    ~CComObjectPooled() { this->FinalRelease(); }
    STDMETHOD_(ULONG, AddRef)() override { return this->InternalAddRef(); }
    STDMETHOD_(ULONG, Release)() override
    {
        const ULONG n = this->InternalRelease();
        if (n == 0)
            this->ReturnToOwner();
        return n;
    }
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override { return this->_InternalQueryInterface(iid, ppv); }
};
