// What the control tests share: the Qt application, the library registered by
// class id into the test's own registry (never linked), an event recorder and
// small stream helpers.
//
// Thread: the test's (UI) thread; the recorder takes the events a control fires on it.
#pragma once

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>

#include "HarmolithControls.h"
#include "afx/afxwin.h"
#include "afx/axhost.h"
#include "com/atl/entries.h"
#include "com/atl/object.h"
#include "com/connpt.h"
#include "com/runtime.h"
#include "com/stream.h"
#include "testsupport/QtTestApplication.h"

extern char** environ;

namespace ctltest {

inline void RegisterLibrary()
{
    static bool done = false;
    if (done)
        return;
    char tool[] = HARMOLITH_REGSVR;
    char quiet[] = "-s";
    char lib[] = HARMOLITH_CONTROLS_LIBRARY;
    char* argv[] = {tool, quiet, lib, nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, tool, nullptr, nullptr, argv, environ), 0);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "regsvr failed";
    done = true;
}

struct QtEnv : ::testing::Environment {
    void SetUp() override
    {
        testsupport::MakeQtTestApplication();
        app = new CWinApp(u"Harmolith");
        RegisterLibrary();
    }
    CWinApp* app = nullptr;
};
// One application for the whole test program, however many of its files include this.
inline const ::testing::Environment* const qtEnv = ::testing::AddGlobalTestEnvironment(new QtEnv);

// Runs the UI loop until the condition holds or two seconds pass (posted
// messages, repaints, a worker's result).
inline bool PumpUntil(const std::function<bool()>& done, int ms = 2000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
    }
    return true;
}
inline void Pump(int ms = 60)
{
    PumpUntil([] { return false; }, ms);
}

// One event as it arrived: dispatch id and its arguments in declaration order.
struct Event {
    int item = 0;
    DISPID dispid = 0;
    std::vector<VARTYPE> types;
    std::vector<long long> ints;
    std::vector<double> reals;
    std::vector<std::u16string> texts;
    std::vector<IUnknown*> objects; // valid during the event only
};

// A sink for one control's event interface that keeps every event.
class RecorderImpl : public CComObjectRootEx<CComMultiThreadModelNoCS>, public IDispatch {
public:
    BEGIN_COM_MAP(RecorderImpl)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY_DYNAMIC_IID(EventIid, IDispatch)
    END_COM_MAP()

    explicit RecorderImpl(int item = 0) : item_(item) {}
    std::vector<Event> events;
    std::function<void(const Event&)> onEvent;

    HRESULT Connect(IUnknown* control)
    {
        CComPtr<IWindowedControl> w;
        HRESULT hr = control->QueryInterface(IID_IWindowedControl, reinterpret_cast<void**>(&w));
        if (FAILED(hr))
            return hr;
        w->GetEventInterface(&iid_);
        CComPtr<IConnectionPointContainer> cpc;
        hr = control->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc));
        if (FAILED(hr))
            return hr;
        hr = cpc->FindConnectionPoint(iid_, &point_);
        return SUCCEEDED(hr) ? point_->Advise(static_cast<IDispatch*>(this), &cookie_) : hr;
    }
    void Disconnect()
    {
        if (point_) {
            point_->Unadvise(cookie_);
            point_.Release();
        }
    }
    const IID& EventIid() const { return iid_; }
    STDMETHODIMP GetTypeInfoCount(UINT* n) override
    {
        *n = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override
    {
        Event e;
        e.item = item_;
        e.dispid = id;
        for (UINT i = p ? p->cArgs : 0; i-- > 0;) {
            const VARIANT& v = p->rgvarg[i];
            e.types.push_back(v.vt);
            switch (v.vt) {
            case VT_I2: e.ints.push_back(v.iVal); break;
            case VT_I4: e.ints.push_back(v.lVal); break;
            case VT_UI4: e.ints.push_back(v.ulVal); break;
            case VT_BOOL: e.ints.push_back(v.boolVal); break;
            case VT_R4: e.reals.push_back(v.fltVal); break;
            case VT_BSTR: e.texts.emplace_back(v.bstrVal ? v.bstrVal : u""); break;
            case VT_UNKNOWN:
            case VT_DISPATCH: e.objects.push_back(v.punkVal); break;
            default: break;
            }
        }
        if (onEvent)
            onEvent(e);
        e.objects.clear();
        events.push_back(e);
        return S_OK;
    }

private:
    int item_;
    IID iid_ = IID_NULL;
    CComPtr<IConnectionPoint> point_;
    DWORD cookie_ = 0;
};

// Lives on the test's stack; it disconnects while its IUnknown is still whole.
class Recorder : public CComObjectStackEx<RecorderImpl> {
public:
    explicit Recorder(int item = 0) : CComObjectStackEx<RecorderImpl>(item) {}
    ~Recorder() { Disconnect(); }
};

inline CComPtr<IStream> BmpStream(const QImage& img)
{
    CComPtr<IStream> s;
    CreateStreamOnHGlobal(nullptr, TRUE, &s);
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "BMP");
    s->Write(bytes.constData(), static_cast<ULONG>(bytes.size()), nullptr);
    return s;
}
inline CComPtr<IStream> BytesStream(const std::string& bytes)
{
    CComPtr<IStream> s;
    CreateStreamOnHGlobal(nullptr, TRUE, &s);
    s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
    return s;
}
inline std::string StreamBytes(IStream* s)
{
    LARGE_INTEGER zero{};
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    std::string out;
    char buf[4096];
    ULONG got = 0;
    while (SUCCEEDED(s->Read(buf, sizeof buf, &got)) && got > 0)
        out.append(buf, got);
    return out;
}
inline QImage StreamImage(IStream* s)
{
    std::string b = StreamBytes(s);
    QImage img;
    img.loadFromData(reinterpret_cast<const uchar*>(b.data()), static_cast<int>(b.size()), "BMP");
    return img;
}

// A control in a host window of its own, sized as given.
struct Hosted {
    HWND parent = nullptr;
    HWND host = nullptr;
    CComPtr<IUnknown> unk;
    Hosted(REFCLSID clsid, int w, int h, const std::vector<const char16_t*>& init = {})
    {
        static const bool registered = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = &DefWindowProcW;
            wc.lpszClassName = u"ControlTestParent";
            return RegisterClassW(&wc) != 0;
        }();
        (void)registered;
        parent = CreateWindowExW(0, u"ControlTestParent", u"test", WS_POPUP | WS_VISIBLE, 0, 0, w + 20, h + 20, nullptr,
                                 nullptr, nullptr, nullptr);
        host =
            afx::CreateControlHost(clsid, u"", WS_CHILD | WS_VISIBLE, RECT{10, 10, 10 + w, 10 + h}, parent, 100, &init);
        if (host)
            unk = afx::HostedControl(host);
    }
    ~Hosted()
    {
        unk.Release();
        if (parent)
            DestroyWindow(parent);
    }
    HWND Window() const { return host ? GetWindow(host, GW_CHILD) : nullptr; }
    template <class I> CComPtr<I> As()
    {
        CComPtr<I> p;
        if (unk)
            unk->QueryInterface(__uuidof(I), reinterpret_cast<void**>(&p));
        return p;
    }
};

} // namespace ctltest

namespace ctltest {

// A picture against its golden copy in docs/screenshots/controls (written there
// with HARMOLITH_UPDATE_GOLDEN): the same size, and at most 2 % of the pixels
// further apart than a small colour distance (fonts and antialiasing differ a
// little between machines).
inline void ExpectMatchesGolden(const QImage& picture, const char* name)
{
    QImage shot = picture.convertToFormat(QImage::Format_RGB32);
    const QString path = QStringLiteral(HARMOLITH_SCREENSHOT_DIR "/") + QString::fromUtf8(name);
    if (std::getenv("HARMOLITH_UPDATE_GOLDEN"))
        shot.save(path);
    QImage golden(path);
    ASSERT_FALSE(golden.isNull()) << "golden picture missing: " << path.toStdString();
    golden = golden.convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shot.size(), golden.size());
    long long differing = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            QRgb a = shot.pixel(x, y), b = golden.pixel(x, y);
            if (std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) > 48)
                ++differing;
        }
    const std::string out = ::testing::TempDir() + name;
    shot.save(QString::fromStdString(out));
    EXPECT_LT(static_cast<double>(differing) / (shot.width() * shot.height()), 0.02)
        << differing << " pixels differ; see " << out;
}

} // namespace ctltest
