// The document's playback device, its time strings, and what the user is told when the
// device does not open or stops while playing.
#include <mutex>

#include "AudioDoc.h"
#include "DocResources.h"
#include "app/HarmolithApp.h"
#include "app/Resources.h"
#include "com/atl/connpt.h"
#include "com/com.h"
#include "com/errorinfo.h"
#include "shared/TimeString.h"
#include "win/strings.h"

// The document's side of the edited audio's update events. Only FireStoppedPlayback
// (dispatch id 2) matters here: it comes on the playback thread when the device failed,
// with that thread's error info saying why; the document is told on its view's thread.
class CAudioDoc::PlaybackSink : public CComObjectRootEx<CComMultiThreadModel>, public IDispatch {
public:
    // Both the plain dispatch id and the event interface's own id lead to the same IDispatch, so
    // the event source finds the sink under either when AtlAdvise connects it.
    BEGIN_COM_MAP(PlaybackSink)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY_IID(DIID__IEAUpdateEvents, IDispatch)
    END_COM_MAP()

    explicit PlaybackSink(CAudioDoc* doc) : m_doc(doc) {}
    // Waits for an Invoke that is already inside the document, then cuts the link. A reference
    // still held elsewhere can keep the sink alive after this, but its later events find null and
    // do nothing.
    void Detach()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_doc = nullptr;
    }
    STDMETHODIMP GetTypeInfoCount(UINT* count) override
    {
        if (count)
            *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        if (id != 2)
            return S_OK;
        // Error info belongs to the thread that failed, so it is taken here, before the event
        // leaves the playback thread.
        CString reason = CAudioDoc::TakeErrorReason(E_FAIL);
        // Held across the call, not just the test, so that Detach cannot return while the document
        // is still in use.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_doc)
            m_doc->OnDeviceStoppedPlaying(reason);
        return S_OK;
    }

private:
    std::mutex m_mutex;
    CAudioDoc* m_doc;
};

void CAudioDoc::ConnectPlaybackSink()
{
    if (!m_pEditedAudio)
        return;
    CComPtr<PlaybackSink> sink = com::atl::NewObject<PlaybackSink>(this);
    m_pPlaybackSink = static_cast<IDispatch*>(sink.p);
    // A cookie of 0 means not connected. After a failed advise the sink is kept, and
    // DisconnectPlaybackSink then skips the unadvise but still detaches and releases it.
    if (!m_pPlaybackSink ||
        FAILED(AtlAdvise(m_pEditedAudio, m_pPlaybackSink.p, DIID__IEAUpdateEvents, &m_dwPlaybackSinkCookie)))
        m_dwPlaybackSinkCookie = 0;
}

// Must run while m_pEditedAudio is still the object that was advised, since the cookie means
// nothing to another. Calling it twice is harmless.
void CAudioDoc::DisconnectPlaybackSink()
{
    if (m_dwPlaybackSinkCookie && m_pEditedAudio)
        AtlUnadvise(m_pEditedAudio, DIID__IEAUpdateEvents, m_dwPlaybackSinkCookie);
    m_dwPlaybackSinkCookie = 0;
    if (m_pPlaybackSink) {
        static_cast<PlaybackSink*>(m_pPlaybackSink.p)->Detach();
        m_pPlaybackSink.Release();
    }
}

void CAudioDoc::SetPlaybackDevice(IAudioPlayback* device)
{
    if (m_pEditedAudio)
        m_pEditedAudio->SetPlaybackDevice(device);
}

void CAudioDoc::InitTimeString(CTimeString& ts) const
{
    const LONG rate = GetSampleRate();
    ts.SetSettings(static_cast<int>(theApp.GetProfileInt(u"TimeString", u"Mode", 0)), rate > 0 ? rate : 1,
                   m_nMeterBeats, GetSamplesPerBeat());
}

// GetErrorInfo also clears the thread's error object, so a second call gets the fallback text; for
// E_FAIL that shows 0x80004005.
CString CAudioDoc::TakeErrorReason(HRESULT hr)
{
    CComPtr<IErrorInfo> info;
    CComBSTR text;
    if (GetErrorInfo(0, &info) == S_OK && info && SUCCEEDED(info->GetDescription(&text)) && text.Length())
        return CString(text.m_str);
    return CString(win::Format(u"The device did not answer (error 0x%08X).", static_cast<unsigned>(hr)).c_str());
}

CString CAudioDoc::PlaybackDeviceName()
{
    CLSID driver{};
    DWORD index = 0;
    GetAudioDeviceSetting(FALSE, driver, index);
    CComBSTR name;
    CComPtr<IDeviceListInfo> list;
    if (theApp.m_pPlayback)
        theApp.m_pPlayback->QueryInterface(IID_IDeviceListInfo, reinterpret_cast<void**>(&list));
    if (list && SUCCEEDED(list->GetDeviceName(static_cast<LONG>(index), &name)) && name.Length())
        return CString(name.m_str);
    // An index the driver no longer lists.
    return CString(win::Format(u"number %d", static_cast<int>(index)).c_str());
}

void CAudioDoc::SetPlaybackWindow(HWND view) { m_hPlaybackWindow.store(view); }

// Runs on the playback thread. The reason is stored before the message is posted, so the handler
// finds it; without a view it is stored but not reported.
void CAudioDoc::OnDeviceStoppedPlaying(const CString& reason)
{
    {
        std::lock_guard<std::mutex> lock(m_playbackMutex);
        m_strStoppedReason = reason;
    }
    // Posted, not sent: the sink's mutex is held here, and a send would wait for a UI thread that
    // may itself be waiting in Detach.
    if (HWND view = m_hPlaybackWindow.load())
        ::PostMessageW(view, WM_COMMAND, ID_PLAYBACK_DEVICE_STOPPED, 0);
}

// Copies the reason and drops the lock before the message box opens, so the playback thread never
// waits on the user. If two stops come before this runs, both messages show the later reason.
void CAudioDoc::OnPlaybackDeviceStopped()
{
    CString reason;
    {
        std::lock_guard<std::mutex> lock(m_playbackMutex);
        reason = m_strStoppedReason;
    }
    ReportPlaybackFailure(IDS_PLAYBACK_DEVICE_STOPPED, reason);
}

void CAudioDoc::ReportPlaybackNotStarted(HRESULT hr)
{
    // Read first: nothing else may run on this thread between the failure and the reading.
    const CString reason = TakeErrorReason(hr);
    ReportPlaybackFailure(IDS_PLAYBACK_DEVICE_FAILED, reason);
}

// Puts the device name for the first %1 and the reason for the first %2; a text lacking a mark
// simply goes without that value.
void CAudioDoc::ReportPlaybackFailure(UINT textId, const CString& reason)
{
    std::u16string text(AfxLoadString(textId).GetString());
    const std::u16string name(PlaybackDeviceName().GetString());
    for (auto [mark, value] : {std::pair<std::u16string, std::u16string>{u"%1", name}, {u"%2", reason.GetString()}})
        if (size_t at = text.find(mark); at != std::u16string::npos)
            text.replace(at, mark.size(), value);
    if (ShowAppMessage(text.c_str(), MB_YESNO | MB_ICONEXCLAMATION) == IDYES)
        if (CWnd* main = AfxGetMainWnd())
            main->PostMessage(WM_COMMAND, ID_DEVICE_SETTINGS, 0);
}
