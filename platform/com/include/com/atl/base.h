// ATL-shaped helpers: threading models, critical sections and the smart types
// CComPtr, CComQIPtr, CComBSTR and CComVariant.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <mutex>
#include <utility>

#include "com/com.h"

// A recursive lock, as CRITICAL_SECTION is.
class CComCriticalSection {
public:
    // Nothing to prepare: the mutex is ready once constructed, so Lock does not depend on Init.
    HRESULT Init() { return S_OK; }
    HRESULT Term() { return S_OK; }
    // The owning thread may lock again, but must then unlock as many times.
    HRESULT Lock()
    {
        m_sec.lock();
        return S_OK;
    }
    HRESULT Unlock()
    {
        m_sec.unlock();
        return S_OK;
    }

private:
    std::recursive_mutex m_sec;
};

class CComAutoCriticalSection : public CComCriticalSection {};

class CComSafeDeleteCriticalSection : public CComCriticalSection {};

class CComAutoDeleteCriticalSection : public CComCriticalSection {};

// Has the same methods as the real lock but excludes nobody, so code written against a threading
// model's lock type compiles with either.
class CComFakeCriticalSection {
public:
    HRESULT Init() { return S_OK; }
    HRESULT Term() { return S_OK; }
    HRESULT Lock() { return S_OK; }
    HRESULT Unlock() { return S_OK; }
};

// Holds the lock for a scope. Copying is deleted because a second destructor would unlock once too
// often.
class CComCritSecLock {
public:
    explicit CComCritSecLock(CComCriticalSection& cs) : m_cs(cs) { m_cs.Lock(); }
    ~CComCritSecLock() { m_cs.Unlock(); }
    CComCritSecLock(const CComCritSecLock&) = delete;
    CComCritSecLock& operator=(const CComCritSecLock&) = delete;

private:
    CComCriticalSection& m_cs;
};

// Reference counts are atomic in both models: objects are called from any thread
// without marshalling, so a plain count would race. The models differ in the
// object lock, as their names say.
struct CComMultiThreadModelNoCS {
    // fetch_add returns the value before the addition, so 1 is added again to report the new
    // count: from 1 it returns 2.
    static ULONG Increment(LONG* p) { return static_cast<ULONG>(std::atomic_ref<LONG>(*p).fetch_add(1) + 1); }
    // Returns the count after the subtraction; 0 means the last reference is gone.
    static ULONG Decrement(LONG* p) { return static_cast<ULONG>(std::atomic_ref<LONG>(*p).fetch_sub(1) - 1); }
    using AutoCriticalSection = CComFakeCriticalSection;
    using AutoDeleteCriticalSection = CComFakeCriticalSection;
    using CriticalSection = CComFakeCriticalSection;
    using ThreadModelNoCS = CComMultiThreadModelNoCS;
};

// Counts exactly like the NoCS model, but its lock types are real.
struct CComMultiThreadModel {
    static ULONG Increment(LONG* p) { return CComMultiThreadModelNoCS::Increment(p); }
    static ULONG Decrement(LONG* p) { return CComMultiThreadModelNoCS::Decrement(p); }
    using AutoCriticalSection = CComAutoCriticalSection;
    using AutoDeleteCriticalSection = CComAutoDeleteCriticalSection;
    using CriticalSection = CComCriticalSection;
    using ThreadModelNoCS = CComMultiThreadModelNoCS;
};

// Only the locks are dropped here; the counts stay atomic.
struct CComSingleThreadModel {
    static ULONG Increment(LONG* p) { return CComMultiThreadModelNoCS::Increment(p); }
    static ULONG Decrement(LONG* p) { return CComMultiThreadModelNoCS::Decrement(p); }
    using AutoCriticalSection = CComFakeCriticalSection;
    using AutoDeleteCriticalSection = CComFakeCriticalSection;
    using CriticalSection = CComFakeCriticalSection;
    using ThreadModelNoCS = CComSingleThreadModel;
};

using CComObjectThreadModel = CComSingleThreadModel;
using CComGlobalsThreadModel = CComMultiThreadModel;

// Owns one reference on p whenever p is not null, and gives it back in the destructor. The
// constructors are protected, so it is used through CComPtr, which defines what copying and moving
// do to the count.
template <class T> class CComPtrBase {
public:
    T* p = nullptr;

    ~CComPtrBase()
    {
        if (p != nullptr)
            p->Release();
    }
    // Lends the pointer without AddRef; it must not be used after the last reference has gone.
    operator T*() const noexcept { return p; }
    T& operator*() const { return *p; }
    // For out parameters. Whatever p holds is not released first, so the pointer must be empty
    // before the call.
    T** operator&() noexcept { return &p; }
    T* operator->() const noexcept { return p; }
    bool operator!() const noexcept { return p == nullptr; }
    bool operator==(T* other) const noexcept { return p == other; }
    bool operator!=(T* other) const noexcept { return p != other; }

    void Release() noexcept
    {
        T* t = p;
        if (t != nullptr) {
            // Cleared before the call, because the object's destructor may run inside Release and
            // reach this pointer again.
            p = nullptr;
            t->Release();
        }
    }
    // Takes over the caller's reference without AddRef, so other must bring one of its own, even
    // when it equals p.
    void Attach(T* other) noexcept
    {
        if (p != nullptr)
            p->Release();
        p = other;
    }
    // Hands the reference to the caller, who must now release it.
    T* Detach() noexcept
    {
        T* t = p;
        p = nullptr;
        return t;
    }
    // The copy gets its own reference. An empty pointer copies as null with S_OK.
    HRESULT CopyTo(T** pp) const noexcept
    {
        if (pp == nullptr)
            return E_POINTER;
        *pp = p;
        if (p != nullptr)
            p->AddRef();
        return S_OK;
    }
    // The interface ID is derived from Q, so the ID asked for and the type of pp cannot disagree.
    template <class Q> HRESULT QueryInterface(Q** pp) const noexcept
    {
        if (p == nullptr)
            return E_POINTER;
        return p->QueryInterface(::com::IidOf<Q>(), reinterpret_cast<void**>(pp));
    }
    // Writes straight into p, so the pointer must be empty beforehand, as with operator&.
    HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer = nullptr, DWORD context = CLSCTX_ALL) noexcept
    {
        return ::CoCreateInstance(clsid, outer, context, ::com::IidOf<T>(), reinterpret_cast<void**>(&p));
    }
    HRESULT CoCreateInstance(LPCOLESTR progId, IUnknown* outer = nullptr, DWORD context = CLSCTX_ALL) noexcept
    {
        CLSID clsid;
        HRESULT hr = ::CLSIDFromProgID(progId, &clsid);
        return FAILED(hr) ? hr : CoCreateInstance(clsid, outer, context);
    }
    // Interface pointers to one object may differ, but COM requires a query for IID_IUnknown to
    // give the same address each time, so those are compared. Two nulls are equal; one null is
    // not.
    bool IsEqualObject(IUnknown* other) noexcept
    {
        if (p == nullptr || other == nullptr)
            return p == nullptr && other == nullptr;
        IUnknown* a = nullptr;
        IUnknown* b = nullptr;
        p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
        other->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
        const bool same = a == b;
        if (a != nullptr)
            a->Release();
        if (b != nullptr)
            b->Release();
        return same;
    }

protected:
    CComPtrBase() = default;
    explicit CComPtrBase(T* other) noexcept : p(other)
    {
        if (p != nullptr)
            p->AddRef();
    }
};

template <class T> class CComPtr : public CComPtrBase<T> {
public:
    CComPtr() = default;
    CComPtr(T* other) noexcept : CComPtrBase<T>(other) {}
    CComPtr(const CComPtr& other) noexcept : CComPtrBase<T>(other.p) {}
    // Moves the reference without touching the count and leaves other empty.
    CComPtr(CComPtr&& other) noexcept { this->p = other.Detach(); }
    T* operator=(T* other) noexcept
    {
        // AddRef comes before Attach releases the old pointer: assigning the same object at count
        // 1 goes 1, 2, 1 instead of reaching 0 and destroying it.
        if (other != nullptr)
            other->AddRef();
        this->Attach(other);
        return this->p;
    }
    T* operator=(const CComPtr& other) noexcept { return *this = other.p; }
    T* operator=(CComPtr&& other) noexcept
    {
        // std::addressof is needed because operator& is overloaded to return the address of p.
        if (this != std::addressof(other))
            this->Attach(other.Detach());
        return this->p;
    }
};

// Asks an object for T when given a plain IUnknown. The ID is *piid if supplied, otherwise the one
// belonging to T.
template <class T, const IID* piid = nullptr> class CComQIPtr : public CComPtr<T> {
public:
    CComQIPtr() = default;
    // Already the right type, so this only adds a reference and makes no query.
    CComQIPtr(T* other) noexcept : CComPtr<T>(other) {}
    CComQIPtr(const CComQIPtr& other) noexcept : CComPtr<T>(other.p) {}
    // The query's result is not reported; callers test the pointer for null instead.
    CComQIPtr(IUnknown* other) noexcept { Query(other); }
    T* operator=(T* other) noexcept { return CComPtr<T>::operator=(other); }
    T* operator=(const CComQIPtr& other) noexcept { return CComPtr<T>::operator=(other.p); }
    T* operator=(IUnknown* other) noexcept
    {
        // The old reference goes before the query writes to p, so other must be kept alive by some
        // reference besides the one held here.
        this->Release();
        Query(other);
        return this->p;
    }

private:
    void Query(IUnknown* other) noexcept
    {
        // QueryInterface returns a pointer that is already counted, so no AddRef follows.
        if (other != nullptr)
            other->QueryInterface(piid != nullptr ? *piid : ::com::IidOf<T>(), reinterpret_cast<void**>(&this->p));
    }
};

// IUnknown needs no query: any interface converts to it.
template <> class CComQIPtr<IUnknown, nullptr> : public CComPtr<IUnknown> {
public:
    CComQIPtr() = default;
    // With T as IUnknown, the general template's T* and IUnknown* overloads would have the same
    // signature, hence this separate version.
    CComQIPtr(IUnknown* other) noexcept : CComPtr<IUnknown>(other) {}
    IUnknown* operator=(IUnknown* other) noexcept { return CComPtr<IUnknown>::operator=(other); }
};

// Owns one BSTR, a string that stores its length before its text. m_str may be null: it then has
// length 0, and freeing it does nothing.
class CComBSTR {
public:
    BSTR m_str = nullptr;

    CComBSTR() = default;
    CComBSTR(LPCOLESTR s) : m_str(SysAllocString(s)) {}
    // Takes exactly length characters, so embedded nulls are kept, unlike the constructor above,
    // which stops at the first null.
    CComBSTR(int length, LPCOLESTR s) : m_str(SysAllocStringLen(s, static_cast<UINT>(length))) {}
    CComBSTR(const CComBSTR& other) : m_str(other.Copy()) {}
    CComBSTR(CComBSTR&& other) noexcept : m_str(other.Detach()) {}
    ~CComBSTR() { SysFreeString(m_str); }

    CComBSTR& operator=(const CComBSTR& other)
    {
        if (std::addressof(other) != this) {
            // The copy is made before the old string is freed.
            BSTR c = other.Copy();
            SysFreeString(m_str);
            m_str = c;
        }
        return *this;
    }
    CComBSTR& operator=(CComBSTR&& other) noexcept
    {
        if (std::addressof(other) != this)
            Attach(other.Detach());
        return *this;
    }
    CComBSTR& operator=(LPCOLESTR s)
    {
        // Assigning the object's own buffer changes nothing. A pointer into the middle of it also
        // works, since the copy is made before the free.
        if (s != m_str) {
            BSTR c = SysAllocString(s);
            SysFreeString(m_str);
            m_str = c;
        }
        return *this;
    }

    // Lends the string; this object still frees it.
    operator BSTR() const noexcept { return m_str; }
    // Does not free the current string, so the object must be empty when used as an out parameter.
    BSTR* operator&() noexcept { return &m_str; }
    bool operator!() const noexcept { return m_str == nullptr; }
    // Counts UTF-16 units while ByteLength counts bytes: 4 and 8 for "JACK".
    unsigned int Length() const noexcept { return SysStringLen(m_str); }
    unsigned int ByteLength() const noexcept { return SysStringByteLen(m_str); }

    // Copies by byte length, so embedded nulls and an odd number of bytes survive.
    BSTR Copy() const
    {
        return m_str == nullptr ? nullptr
                                : SysAllocStringByteLen(reinterpret_cast<LPCSTR>(m_str), SysStringByteLen(m_str));
    }
    HRESULT CopyTo(BSTR* pbstr) const
    {
        if (pbstr == nullptr)
            return E_POINTER;
        *pbstr = Copy();
        // A null copy is an error only if there was a string to copy.
        return (*pbstr == nullptr && m_str != nullptr) ? E_OUTOFMEMORY : S_OK;
    }
    // Takes ownership, so s must be a BSTR that nobody else frees. Passing the string already held
    // is a no-op; otherwise it would be freed and then kept.
    void Attach(BSTR s) noexcept
    {
        if (s != m_str) {
            SysFreeString(m_str);
            m_str = s;
        }
    }
    BSTR Detach() noexcept
    {
        BSTR s = m_str;
        m_str = nullptr;
        return s;
    }
    void Empty() noexcept
    {
        SysFreeString(m_str);
        m_str = nullptr;
    }
    HRESULT Append(LPCOLESTR s, int n)
    {
        if (s == nullptr || n <= 0)
            return S_OK;
        const UINT old = Length();
        // Allocates without contents: 3 old characters and n = 2 give room for 5, plus the
        // terminator that SysAllocStringLen adds.
        BSTR fresh = SysAllocStringLen(nullptr, old + static_cast<UINT>(n));
        if (fresh == nullptr)
            return E_OUTOFMEMORY;
        // With a length of 0, m_str may be null and there is nothing to copy.
        if (old > 0)
            std::char_traits<char16_t>::copy(fresh, m_str, old);
        std::char_traits<char16_t>::copy(fresh + old, s, static_cast<std::size_t>(n));
        // The old string is freed only now, so s may point into it.
        Attach(fresh);
        return S_OK;
    }
    // A null s counts as empty and appends nothing.
    HRESULT Append(LPCOLESTR s) { return Append(s, static_cast<int>(std::char_traits<char16_t>::length(s ? s : u""))); }
    // Uses the stored length, so embedded nulls are appended too. Appending an object to itself
    // works: "ab" becomes "abab".
    HRESULT Append(const CComBSTR& s) { return Append(s.m_str, static_cast<int>(s.Length())); }
    CComBSTR& operator+=(LPCOLESTR s)
    {
        Append(s);
        return *this;
    }
    bool operator==(LPCOLESTR s) const
    {
        // The left side uses its stored length and the right side ends at its first null, so a
        // string with an embedded null never equals a literal cut at that point. Null equals
        // empty.
        const std::u16string_view a(m_str ? m_str : u"", Length());
        const std::u16string_view b(s ? s : u"");
        return a == b;
    }
    bool operator!=(LPCOLESTR s) const { return !(*this == s); }
};

// Owns the value in the VARIANT and clears it on destruction. Each constructor calls VariantInit
// first, then sets vt and the matching union member, which must always agree because VariantClear
// decides by vt what to free.
class CComVariant : public VARIANT {
public:
    CComVariant() noexcept { VariantInit(this); }
    ~CComVariant() { VariantClear(this); }
    CComVariant(const VARIANT& v)
    {
        // VariantCopy clears its destination first, so the raw memory must be a valid empty
        // VARIANT by then.
        VariantInit(this);
        VariantCopy(this, &v);
    }
    CComVariant(const CComVariant& v) : CComVariant(static_cast<const VARIANT&>(v)) {}
    CComVariant(LPCOLESTR s)
    {
        VariantInit(this);
        vt = VT_BSTR;
        bstrVal = SysAllocString(s);
    }
    CComVariant(bool b)
    {
        VariantInit(this);
        vt = VT_BOOL;
        // VARIANT_TRUE is -1, not 1, so the bool cannot be stored directly.
        boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
    }
    // type only labels the 16 bits and converts nothing, so it must be a type stored in that
    // width, such as VT_BOOL.
    CComVariant(SHORT v, VARTYPE type = VT_I2)
    {
        VariantInit(this);
        vt = type;
        iVal = v;
    }
    // As above for 32 bits: VT_ERROR fits, for example.
    CComVariant(LONG v, VARTYPE type = VT_I4)
    {
        VariantInit(this);
        vt = type;
        lVal = v;
    }
    CComVariant(ULONG v)
    {
        VariantInit(this);
        vt = VT_UI4;
        ulVal = v;
    }
    CComVariant(LONGLONG v)
    {
        VariantInit(this);
        vt = VT_I8;
        llVal = v;
    }
    CComVariant(ULONGLONG v)
    {
        VariantInit(this);
        vt = VT_UI8;
        ullVal = v;
    }
    CComVariant(float v)
    {
        VariantInit(this);
        vt = VT_R4;
        fltVal = v;
    }
    CComVariant(double v)
    {
        VariantInit(this);
        vt = VT_R8;
        dblVal = v;
    }
    CComVariant(IUnknown* p)
    {
        VariantInit(this);
        vt = VT_UNKNOWN;
        punkVal = p;
        // Balances the Release that VariantClear makes for VT_UNKNOWN.
        if (p != nullptr)
            p->AddRef();
    }
    CComVariant(IDispatch* p)
    {
        VariantInit(this);
        vt = VT_DISPATCH;
        pdispVal = p;
        if (p != nullptr)
            p->AddRef();
    }
    CComVariant& operator=(const CComVariant& other)
    {
        // VariantCopy frees the old value and duplicates the new one: strings are copied,
        // interfaces get AddRef.
        if (this != &other)
            VariantCopy(this, &other);
        return *this;
    }
    CComVariant& operator=(const VARIANT& other)
    {
        VariantCopy(this, &other);
        return *this;
    }

    HRESULT Clear() { return VariantClear(this); }
    HRESULT Copy(const VARIANT* src) { return VariantCopy(this, src); }
    // Without src the value is converted in place.
    HRESULT ChangeType(VARTYPE type, const VARIANT* src = nullptr)
    {
        return VariantChangeType(this, src != nullptr ? src : this, 0, type);
    }
    // Moves the value out of src after clearing the one held here; if clearing fails, src keeps
    // its value.
    HRESULT Attach(VARIANT* src)
    {
        if (src == nullptr)
            return E_INVALIDARG;
        HRESULT hr = Clear();
        if (FAILED(hr))
            return hr;
        *static_cast<VARIANT*>(this) = *src;
        // Only the tag is reset. VariantClear would free the string or interface that this object
        // has just taken over.
        src->vt = VT_EMPTY;
        return S_OK;
    }
    HRESULT Detach(VARIANT* dst)
    {
        if (dst == nullptr)
            return E_POINTER;
        // Frees what dst held, so dst must be an initialised VARIANT and not raw memory.
        HRESULT hr = VariantClear(dst);
        if (FAILED(hr))
            return hr;
        *dst = *static_cast<VARIANT*>(this);
        // dst owns the value now, so the destructor must find nothing to free.
        vt = VT_EMPTY;
        return S_OK;
    }
};
