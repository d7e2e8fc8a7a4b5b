// Property bags: the name=value initialisation data a host hands a control
// before its window exists (IPersistPropertyBag::Load), and a bag of our own
// over a list of texts.
#pragma once

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "com/automation.h"
#include "com/persist.h"

// Carries named initialisation values from a host to a control, and implements a bag that keeps
// them as text. Values enter through FromAssignments, Set or Write and land in one ordered list;
// Read looks a name up and converts its text to the type the caller asks for, while GetNameCount
// and GetName walk the same list by index. The bag is reference counted and starts with one
// reference, owned by its creator. Only that count is atomic: the list has no lock, so changing it
// must not overlap other use on another thread.
inline constexpr IID IID_IPropertyBag = {0x55272A00, 0x42CB, 0x11CE, {0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
inline constexpr IID IID_IErrorLog = {0x3127CA40, 0x446E, 0x11CE, {0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
inline constexpr IID IID_IPersistPropertyBag = {
    0x37D84F60, 0x42CB, 0x11CE, {0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};

struct IErrorLog : public IUnknown {
    STDMETHOD(AddError)(LPCOLESTR pszPropName, EXCEPINFO* pExcepInfo) PURE;
};
HARMOLITH_DECLARE_IID(IErrorLog, IID_IErrorLog)

struct IPropertyBag : public IUnknown {
    // Reads `name` into `var`, converted to var's type when it holds one (VT_EMPTY: as stored).
    STDMETHOD(Read)(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog* pErrorLog) PURE;
    STDMETHOD(Write)(LPCOLESTR pszPropName, VARIANT* pVar) PURE;
};
HARMOLITH_DECLARE_IID(IPropertyBag, IID_IPropertyBag)

struct IPersistPropertyBag : public IPersist {
    STDMETHOD(InitNew)() PURE;
    STDMETHOD(Load)(IPropertyBag* pPropBag, IErrorLog* pErrorLog) PURE;
    STDMETHOD(Save)(IPropertyBag* pPropBag, BOOL fClearDirty, BOOL fSaveAllProperties) PURE;
};
HARMOLITH_DECLARE_IID(IPersistPropertyBag, IID_IPersistPropertyBag)

// The names a bag holds, so a control can warn of names it does not know.
inline constexpr IID IID_IPropertyBagNames = {
    0x2295979D, 0xE001, 0x4E2E, {0x82, 0x1D, 0x70, 0xE2, 0x46, 0x89, 0xBC, 0x45}};
struct IPropertyBagNames : public IUnknown {
    STDMETHOD(GetNameCount)(ULONG* pcNames) PURE;
    STDMETHOD(GetName)(ULONG index, BSTR* pbstrName) PURE;
};
HARMOLITH_DECLARE_IID(IPropertyBagNames, IID_IPropertyBagNames)

namespace com {

// A bag of text values in the order given. Names compare without case; a later
// entry of the same name replaces an earlier one. Enumerable, so a control can
// tell names it does not know.
class CTextPropertyBag final : public IPropertyBag, public IPropertyBagNames {
public:
    using Entry = std::pair<std::u16string, std::u16string>;

    // "Name=Value" texts; a text without '=' is a name with an empty value.
    static CTextPropertyBag* FromAssignments(const std::vector<const char16_t*>& texts)
    {
        auto* bag = new CTextPropertyBag;
        for (const char16_t* t : texts) {
            // A std::u16string cannot be built from a null pointer, so null texts are passed over.
            if (t == nullptr)
                continue;
            std::u16string s(t);
            std::size_t eq = s.find(u'=');
            // Splits at the first '=' only: "a=b=c" gives the name "a" and the value "b=c".
            // Without one, eq is npos and substr(0, npos) takes the whole text as the name; the
            // test is needed because npos + 1 wraps to 0 and would copy the name into the value.
            bag->Set(s.substr(0, eq), eq == std::u16string::npos ? std::u16string() : s.substr(eq + 1));
        }
        return bag;
    }

    // A replaced entry keeps its place and its first spelling: Width=1, Color=2, WIDTH=3 ends as
    // Width=3, Color=2.
    void Set(const std::u16string& name, const std::u16string& value)
    {
        for (Entry& e : entries_)
            if (SameName(e.first, name)) {
                e.second = value;
                return;
            }
        entries_.emplace_back(name, value);
    }
    // The reference is into the bag itself; a later Set can invalidate iterators taken from it.
    const std::vector<Entry>& Entries() const { return entries_; }

    // Both bases derive from IUnknown, so a plain cast to it would be ambiguous. IUnknown is
    // answered through the IPropertyBag base, which keeps the identity pointer the same for every
    // query.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IPropertyBag)
            *ppv = static_cast<IPropertyBag*>(this);
        else if (riid == IID_IPropertyBagNames)
            *ppv = static_cast<IPropertyBagNames*>(this);
        else
            *ppv = nullptr;
        if (*ppv != nullptr) {
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override
    {
        // The new count is kept in a local because refs_ is gone once the object is deleted.
        ULONG n = --refs_;
        if (n == 0)
            delete this;
        return n;
    }
    // The type already in var is the request, so var must be initialised. With the stored text
    // "12", VT_I4 yields the number 12, and VT_EMPTY yields the string "12". When a conversion
    // fails, var keeps its former content.
    STDMETHODIMP Read(LPCOLESTR name, VARIANT* var, IErrorLog*) override
    {
        if (name == nullptr || var == nullptr)
            return E_POINTER;
        for (const Entry& e : entries_) {
            if (!SameName(e.first, name))
                continue;
            // Taken before VariantClear below, which resets vt to VT_EMPTY.
            VARTYPE want = var->vt;
            VARIANT text;
            VariantInit(&text);
            text.vt = VT_BSTR;
            text.bstrVal = SysAllocStringLen(e.second.data(), static_cast<UINT>(e.second.size()));
            if (text.bstrVal == nullptr)
                return E_OUTOFMEMORY;
            HRESULT hr = S_OK;
            if (want == VT_EMPTY || want == VT_BSTR) {
                // Frees what var held before it is overwritten. The copy that follows moves the
                // string into var, so text is not cleared here; doing so would free a string var
                // now owns.
                VariantClear(var);
                *var = text;
                return S_OK;
            }
            VARIANT out;
            VariantInit(&out);
            hr = VariantChangeType(&out, &text, 0, want);
            // Cleared before hr is tested, so the temporary string is freed on both outcomes.
            VariantClear(&text);
            if (FAILED(hr))
                return hr;
            VariantClear(var);
            *var = out;
            return S_OK;
        }
        // An absent name is an error, unlike a name stored with an empty value, so a caller can
        // keep its default.
        return E_INVALIDARG;
    }
    STDMETHODIMP GetNameCount(ULONG* count) override
    {
        if (count == nullptr)
            return E_POINTER;
        *count = static_cast<ULONG>(entries_.size());
        return S_OK;
    }
    // Valid indexes run from 0 to the count less one. The caller frees the returned BSTR, and the
    // output is null on a bad index or failed allocation.
    STDMETHODIMP GetName(ULONG index, BSTR* name) override
    {
        if (name == nullptr)
            return E_POINTER;
        *name = nullptr;
        if (index >= entries_.size())
            return E_INVALIDARG;
        const std::u16string& n = entries_[index].first;
        *name = SysAllocStringLen(n.data(), static_cast<UINT>(n.size()));
        return *name ? S_OK : E_OUTOFMEMORY;
    }
    // The value is stored as text whatever its type, so its original type is not remembered; a
    // later Read converts from the text again.
    STDMETHODIMP Write(LPCOLESTR name, VARIANT* var) override
    {
        if (name == nullptr || var == nullptr)
            return E_POINTER;
        VARIANT text;
        VariantInit(&text);
        HRESULT hr = VariantChangeType(&text, var, 0, VT_BSTR);
        if (FAILED(hr))
            return hr;
        // A null BSTR stands for an empty string. Taking the length from SysStringLen keeps
        // embedded null characters, which a terminated copy would cut off.
        Set(name, text.bstrVal ? std::u16string(text.bstrVal, SysStringLen(text.bstrVal)) : std::u16string());
        VariantClear(&text);
        return S_OK;
    }

private:
    CTextPropertyBag() = default;
    // Private, so outside code cannot delete a bag or place one on the stack; its life ends in
    // Release.
    ~CTextPropertyBag() = default;
    // Folds only A to Z, independent of locale: "Width" equals "WIDTH", but "É" and "é" differ.
    // The length test also keeps b[i] in range.
    static bool SameName(std::u16string_view a, std::u16string_view b)
    {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            char16_t x = a[i], y = b[i];
            if (x >= u'A' && x <= u'Z')
                x = static_cast<char16_t>(x - u'A' + u'a');
            if (y >= u'A' && y <= u'Z')
                y = static_cast<char16_t>(y - u'A' + u'a');
            if (x != y)
                return false;
        }
        return true;
    }
    std::atomic<ULONG> refs_{1};
    std::vector<Entry> entries_;
};

} // namespace com
