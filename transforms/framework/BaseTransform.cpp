/*
 * Holds the state and the default answers that the effects share: format, section, bypass,
 * presets, parameter names, callback and connected property pages. Initialize stores the format
 * and then tells the pages, which can read it back through GetSampleFormat. The page list has its
 * own mutex, and pages are called or released only outside it, on copies or on references moved
 * out of the list.
 */
#include "BaseTransform.h"

#include <algorithm>

namespace {
constexpr UINT kSwShow = 5;

// Callers may pass a 16-bit VARIANT_BOOL in the 32-bit BOOL, so only the low word counts:
// 0x0000FFFF is true, 0x00010000 is false.
bool LowWordSet(BOOL value) { return (static_cast<std::uint32_t>(value) & 0xFFFFu) != 0; }
} // namespace

CBaseTransform::CBaseTransform() = default;

CBaseTransform::~CBaseTransform()
{
    // The pages are released with the list unlocked and already empty.
    std::vector<CComPtr<IPropertyPage>> pages;
    {
        std::lock_guard<std::mutex> guard(m_pagesLock);
        pages.swap(m_pages);
    }
}

std::size_t CBaseTransform::GetConnectedPageCount() const
{
    std::lock_guard<std::mutex> guard(m_pagesLock);
    return m_pages.size();
}

STDMETHODIMP CBaseTransform::GetEndOfStream(SAFEARRAY** ppsaOutput)
{
    if (!ppsaOutput)
        return E_POINTER;
    *ppsaOutput = nullptr;
    return S_OK;
}

STDMETHODIMP CBaseTransform::Initialize(LONG nSamplesPerSec, SHORT nChannels)
{
    m_sampleRate = nSamplesPerSec;
    m_channels = nChannels;
    // The new format is stored first, so that a page asking for it during its refresh does not get
    // the old one.
    NotifyPages();
    return S_OK;
}

STDMETHODIMP CBaseTransform::SetSection(LONGLONG nSecBegin, LONGLONG nSecEnd)
{
    m_sectionBegin = nSecBegin;
    m_sectionEnd = nSecEnd;
    return S_OK;
}

STDMETHODIMP CBaseTransform::GetSection(LONGLONG* pnSecBegin, LONGLONG* pnSecEnd)
{
    if (!pnSecBegin || !pnSecEnd)
        return E_POINTER;
    *pnSecBegin = m_sectionBegin;
    *pnSecEnd = m_sectionEnd;
    return S_OK;
}

STDMETHODIMP CBaseTransform::SetBypassFlag(BOOL bBypass)
{
    m_bypass = LowWordSet(bBypass);
    return S_OK;
}

STDMETHODIMP CBaseTransform::GetBypassFlag(BOOL* pbBypass)
{
    if (!pbBypass)
        return E_POINTER;
    // -1 fills the whole value, so a reader of the low 16 bits sees VARIANT_TRUE too.
    *pbBypass = m_bypass ? -1 : 0;
    return S_OK;
}

STDMETHODIMP CBaseTransform::GetPresetCount(LONG* piCount)
{
    if (!piCount)
        return E_POINTER;
    *piCount = static_cast<LONG>(m_presetNames.size());
    return S_OK;
}

STDMETHODIMP CBaseTransform::GetPresetName(LONG index, LPWSTR pszName, ULONG cchName)
{
    // As an unsigned value a negative index becomes very large, so one comparison refuses both
    // ends of the range.
    const auto i = static_cast<std::uint32_t>(index);
    if (i >= m_presetNames.size())
        return E_INVALIDARG;
    // Tested before the pointer, so a length of 0 succeeds even with a null buffer, and cchName -
    // 1 below cannot wrap round.
    if (cchName == 0)
        return S_OK;
    if (!pszName)
        return E_POINTER;
    // Clearing the whole buffer also supplies the terminator. A name that is too long is cut
    // without an error: a buffer of 4 takes three characters.
    std::fill(pszName, pszName + cchName, u'\0');
    const std::u16string& name = m_presetNames[i];
    const std::size_t n = std::min<std::size_t>(cchName - 1, name.size());
    std::copy(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(n), pszName);
    return S_OK;
}

STDMETHODIMP CBaseTransform::UsePreset(LONG) { return S_OK; }

STDMETHODIMP CBaseTransform::SetCallback(IUnknown* punkCallback, IUnknown* punkInstance)
{
    // The callback is a plain function handed over in an interface-typed slot; it is
    // never reference-counted.
    m_callback = reinterpret_cast<TransformCallbackFn>(punkCallback);
    // Kept as a plain pointer without a reference; whoever registers it must keep it valid until
    // ClearCallback or another SetCallback.
    m_callbackInstance = punkInstance;
    return S_OK;
}

STDMETHODIMP CBaseTransform::ClearCallback()
{
    m_callback = nullptr;
    m_callbackInstance = nullptr;
    return S_OK;
}

void CBaseTransform::FireCallback()
{
    if (m_callback)
        m_callback(nullptr, m_callbackInstance, nullptr);
}

STDMETHODIMP CBaseTransform::GetParamCount(SHORT* pnParamCount)
{
    if (!pnParamCount)
        return E_POINTER;
    *pnParamCount = static_cast<SHORT>(m_paramNames.size());
    return S_OK;
}

STDMETHODIMP CBaseTransform::SetParam(SHORT, FLOAT) { return E_NOTIMPL; }

STDMETHODIMP CBaseTransform::GetParam(SHORT, FLOAT*) { return E_NOTIMPL; }

STDMETHODIMP CBaseTransform::GetParamName(SHORT niParam, BSTR* pbstrName)
{
    if (niParam < 0 || static_cast<std::size_t>(niParam) >= m_paramNames.size())
        return E_INVALIDARG;
    if (!pbstrName)
        return E_POINTER;
    // The name is returned as a new BSTR, which the caller frees with SysFreeString.
    const std::u16string& name = m_paramNames[static_cast<std::size_t>(niParam)];
    *pbstrName = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
    return *pbstrName ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CBaseTransform::SetLatencyMode(BOOL vbAddZeros)
{
    // Only stored here. CBaseFFTTransform reads the flag in Reset, so there a change takes effect
    // at the next Reset or Initialize.
    m_addZeros = LowWordSet(vbAddZeros);
    return S_OK;
}

STDMETHODIMP CBaseTransform::ConnectPage(IPropertyPage* pPropertyPage, IAudioTransform** ppAudioTransform)
{
    // A null page is not listed, but the caller still gets the transform pointer. A page that
    // connects twice is listed once, so a single DisconnectPage removes it.
    if (pPropertyPage) {
        std::lock_guard<std::mutex> guard(m_pagesLock);
        if (std::find(m_pages.begin(), m_pages.end(), pPropertyPage) == m_pages.end())
            m_pages.emplace_back(pPropertyPage);
    }
    // The page keeps an uncounted pointer back, so the pair forms no reference cycle.
    if (ppAudioTransform)
        *ppAudioTransform = static_cast<IAudioTransform*>(this);
    return S_OK;
}

STDMETHODIMP CBaseTransform::DisconnectPage(IPropertyPage* pPropertyPage)
{
    CComPtr<IPropertyPage> page;
    {
        std::lock_guard<std::mutex> guard(m_pagesLock);
        const auto it = std::find(m_pages.begin(), m_pages.end(), pPropertyPage);
        if (it != m_pages.end()) {
            // Moving the reference out postpones the release. If it is the last one, the page's
            // destructor may call back into this object, and locking the non-recursive m_pagesLock
            // twice on one thread would deadlock. An unknown page is not an error.
            page = std::move(*it);
            m_pages.erase(it);
        }
    }
    page.Release(); // with the list unlocked
    return S_OK;
}

STDMETHODIMP CBaseTransform::GetSampleFormat(LONG* pnSamplesPerSec, SHORT* pnChannels)
{
    if (!pnSamplesPerSec || !pnChannels)
        return E_POINTER;
    *pnSamplesPerSec = m_sampleRate;
    *pnChannels = m_channels;
    return S_OK;
}

std::vector<CComPtr<IPropertyPage>> CBaseTransform::PageSnapshot() const
{
    std::lock_guard<std::mutex> guard(m_pagesLock);
    // The copy is made before the guard is destroyed, and each copied pointer adds a reference
    // that keeps its page alive outside the lock.
    return m_pages;
}

void CBaseTransform::NotifyPages()
{
    // A page may disconnect (itself or another) while it is told to refresh: walk a
    // copy that holds its own references, with the list unlocked.
    for (CComPtr<IPropertyPage>& page : PageSnapshot()) {
        page->Show(kSwShow);
        // Drops this reference at once, so a page that disconnected during the call need not wait
        // for the end of the loop.
        page.Release();
    }
}

bool CBaseTransform::HandleBypass(SAFEARRAY*, SAFEARRAY** output)
{
    if (!m_bypass)
        return false;
    if (output)
        *output = nullptr;
    return true;
}
