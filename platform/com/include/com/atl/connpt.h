// ATL-shaped connection points: the sink array, IConnectionPointImpl,
// IConnectionPointContainerImpl with its map, and the helpers generated event
// proxies (CProxy<Interface>, Fire_<Method>) call.
#pragma once

#include <mutex>
#include <new>
#include <vector>

#include "com/atl/object.h"
#include "com/connpt.h"

// Sinks in slots; a connection's cookie is its 1-based slot and freed slots are
// used again.
class CComDynamicUnkArray {
public:
    ~CComDynamicUnkArray()
    {
        for (IUnknown* p : m_slots)
            if (p != nullptr)
                p->Release();
    }
    // Takes over the reference; 0 when the array cannot grow.
    DWORD Add(IUnknown* p)
    {
        for (std::size_t i = 0; i < m_slots.size(); ++i) {
            if (m_slots[i] == nullptr) {
                m_slots[i] = p;
                return static_cast<DWORD>(i + 1);
            }
        }
        if (m_slots.size() >= 0xFFFFFFFEu)
            return 0;
        try {
            m_slots.push_back(p);
        } catch (const std::bad_alloc&) {
            return 0;
        }
        return static_cast<DWORD>(m_slots.size());
    }
    // Returns the slot's reference to the caller, nullptr when no connection has it.
    IUnknown* Remove(DWORD cookie)
    {
        if (cookie == 0 || cookie > m_slots.size())
            return nullptr;
        IUnknown* p = m_slots[cookie - 1];
        m_slots[cookie - 1] = nullptr;
        return p;
    }
    IUnknown* GetUnknown(DWORD cookie) const
    {
        return (cookie == 0 || cookie > m_slots.size()) ? nullptr : m_slots[cookie - 1];
    }
    int GetSize() const { return static_cast<int>(m_slots.size()); }
    IUnknown* GetAt(int i) const { return (i < 0 || i >= GetSize()) ? nullptr : m_slots[static_cast<std::size_t>(i)]; }
    IUnknown** begin() { return m_slots.data(); }
    IUnknown** end() { return m_slots.data() + m_slots.size(); }

private:
    std::vector<IUnknown*> m_slots;
};

namespace com::atl {

// The part of a connection point a container map can reach without the class type.
template <const IID* piid> class ConnectionPointFor {
public:
    virtual IConnectionPoint* GetConnectionPoint() = 0;

protected:
    ~ConnectionPointFor() = default;
};

struct ConnectionPointEntry {
    const IID* iid;
    IConnectionPoint* (*get)(void* self);
};

// Delivers a dispinterface event to every sink in slot order: Invoke(dispid, IID_NULL,
// LOCALE_USER_DEFAULT, DISPATCH_METHOD) with the arguments already in reverse order.
// A failing sink does not stop the others; the result is the last failure or S_OK,
// and a failure's exception text becomes the thread's error information.
HRESULT FireDispatchEvent(const std::vector<CComPtr<IUnknown>>& sinks, DISPID dispid, VARIANT* args, UINT count);

// Sets arg to the value of type vt at value (not copied: the event borrows it), or,
// with byRef, to a reference to it.
void EventArg(VARIANT& arg, VARTYPE vt, const void* value, bool byRef);

} // namespace com::atl

template <class T, const IID* piid, class CDV = CComDynamicUnkArray>
class IConnectionPointImpl : public com::atl::ConnectionPointFor<piid> {
public:
    IConnectionPointImpl() : m_point(this) {}

    IConnectionPoint* GetConnectionPoint() override { return &m_point; }

    // The connected sinks, each with a reference, copied under the connection
    // point's lock so events are delivered without it (a sink may advise or unadvise
    // from inside an event).
    std::vector<CComPtr<IUnknown>> Snapshot()
    {
        std::vector<CComPtr<IUnknown>> out;
        std::lock_guard<std::recursive_mutex> lock(m_cpLock);
        try {
            for (IUnknown* p : m_vec)
                if (p != nullptr)
                    out.emplace_back(p);
        } catch (const std::bad_alloc&) {}
        return out;
    }

    CDV m_vec;
    // Guards m_vec whatever the object's threading model: sinks are advised from one
    // thread while events are raised on another.
    std::recursive_mutex m_cpLock;

private:
    class Point final : public IConnectionPoint {
    public:
        explicit Point(IConnectionPointImpl* owner) : m_owner(owner) {}

        STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override
        {
            if (ppv == nullptr)
                return E_POINTER;
            if (iid == IID_IUnknown || iid == IID_IConnectionPoint) {
                *ppv = static_cast<IConnectionPoint*>(this);
                AddRef();
                return S_OK;
            }
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        // A connection point lives inside its container and keeps it alive.
        STDMETHOD_(ULONG, AddRef)() override { return Owner()->GetUnknown()->AddRef(); }
        STDMETHOD_(ULONG, Release)() override { return Owner()->GetUnknown()->Release(); }

        STDMETHOD(GetConnectionInterface)(IID* pIID) override
        {
            if (pIID == nullptr)
                return E_POINTER;
            *pIID = *piid;
            return S_OK;
        }
        STDMETHOD(GetConnectionPointContainer)(IConnectionPointContainer** ppCPC) override
        {
            if (ppCPC == nullptr)
                return E_POINTER;
            return Owner()->GetUnknown()->QueryInterface(IID_IConnectionPointContainer,
                                                         reinterpret_cast<void**>(ppCPC));
        }
        STDMETHOD(Advise)(IUnknown* pUnkSink, DWORD* pdwCookie) override
        {
            if (pdwCookie == nullptr)
                return E_POINTER;
            *pdwCookie = 0;
            if (pUnkSink == nullptr)
                return E_POINTER;
            IUnknown* sink = nullptr;
            if (FAILED(pUnkSink->QueryInterface(*piid, reinterpret_cast<void**>(&sink))) || sink == nullptr)
                return CONNECT_E_CANNOTCONNECT;
            DWORD cookie;
            {
                std::lock_guard<std::recursive_mutex> lock(m_owner->m_cpLock);
                cookie = m_owner->m_vec.Add(sink);
            }
            if (cookie == 0) {
                sink->Release();
                return CONNECT_E_ADVISELIMIT;
            }
            *pdwCookie = cookie;
            return S_OK;
        }
        STDMETHOD(Unadvise)(DWORD dwCookie) override
        {
            IUnknown* sink;
            {
                std::lock_guard<std::recursive_mutex> lock(m_owner->m_cpLock);
                sink = m_owner->m_vec.Remove(dwCookie);
            }
            if (sink == nullptr)
                return CONNECT_E_NOCONNECTION;
            sink->Release();
            return S_OK;
        }
        STDMETHOD(EnumConnections)(IEnumConnections** ppEnum) override
        {
            if (ppEnum == nullptr)
                return E_POINTER;
            *ppEnum = nullptr;
            std::vector<CONNECTDATA> live;
            std::lock_guard<std::recursive_mutex> lock(m_owner->m_cpLock);
            HRESULT hr = S_OK;
            try {
                for (int i = 0; i < m_owner->m_vec.GetSize(); ++i)
                    if (IUnknown* p = m_owner->m_vec.GetAt(i))
                        live.push_back({p, static_cast<DWORD>(i + 1)});
                hr = com::CreateConnectionEnumerator(live.data(), static_cast<ULONG>(live.size()), ppEnum);
            } catch (const std::bad_alloc&) {
                hr = E_OUTOFMEMORY;
            }
            return hr;
        }

    private:
        T* Owner() const { return static_cast<T*>(m_owner); }
        IConnectionPointImpl* m_owner;
    };

    Point m_point;
};

template <class T> using IPropertyNotifySinkCP = IConnectionPointImpl<T, &IID_IPropertyNotifySink>;

#define BEGIN_CONNECTION_POINT_MAP(x)                                                                                  \
    using _CPMapClass = x;                                                                                             \
    static const ::com::atl::ConnectionPointEntry* GetConnMap()                                                        \
    {                                                                                                                  \
        static const ::com::atl::ConnectionPointEntry _entries[] = {
#define CONNECTION_POINT_ENTRY(iid)                                                                                    \
    {&(iid), [](void* self) -> IConnectionPoint* {                                                                     \
         return static_cast<::com::atl::ConnectionPointFor<&(iid)>*>(static_cast<_CPMapClass*>(self))                  \
             ->GetConnectionPoint();                                                                                   \
     }},
#define END_CONNECTION_POINT_MAP()                                                                                     \
    {                                                                                                                  \
        nullptr, nullptr                                                                                               \
    }                                                                                                                  \
    }                                                                                                                  \
    ;                                                                                                                  \
    return _entries;                                                                                                   \
    }

template <class T> class IConnectionPointContainerImpl : public IConnectionPointContainer {
public:
    STDMETHOD(EnumConnectionPoints)(IEnumConnectionPoints** ppEnum) override
    {
        if (ppEnum == nullptr)
            return E_POINTER;
        *ppEnum = nullptr;
        std::vector<IConnectionPoint*> points;
        try {
            for (const auto* e = T::GetConnMap(); e->iid != nullptr; ++e)
                points.push_back(e->get(static_cast<T*>(this)));
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return com::CreateConnectionPointEnumerator(points.data(), static_cast<ULONG>(points.size()), ppEnum);
    }
    STDMETHOD(FindConnectionPoint)(REFIID riid, IConnectionPoint** ppCP) override
    {
        if (ppCP == nullptr)
            return E_POINTER;
        *ppCP = nullptr;
        for (const auto* e = T::GetConnMap(); e->iid != nullptr; ++e) {
            if (*e->iid == riid) {
                *ppCP = e->get(static_cast<T*>(this));
                (*ppCP)->AddRef();
                return S_OK;
            }
        }
        return CONNECT_E_NOCONNECTION;
    }
};

// Connects sink to the connection point iid of object; the client-side helpers.
HRESULT AtlAdvise(IUnknown* pUnkCP, IUnknown* pUnk, const IID& iid, LPDWORD pdw);
HRESULT AtlUnadvise(IUnknown* pUnkCP, const IID& iid, DWORD dw);
