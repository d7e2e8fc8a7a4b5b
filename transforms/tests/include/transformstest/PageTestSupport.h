// What the page tests share: a page opened in a property frame over a transform made
// by CLSID, its items by id, the transform's block, audio running through the
// transform on a worker thread while the page is edited, and the page's picture
// against its golden copy in docs/screenshots/effects (written there with
// HARMOLITH_UPDATE_GOLDEN).
#pragma once

#include "BaseTransformPage.h"

#include "afx/axhost.h"
#include "afx/modal.h"
#include "afx/olectl.h"
#include "afx/qtbridge.h"
#include "com/runtime.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace pagetest {

inline HWND FindItem(HWND parent, int id)
{
    struct Search {
        int id;
        HWND found;
    } s{id, nullptr};
    EnumChildWindows(
        parent,
        [](HWND h, LPARAM lp) -> BOOL {
            auto* s = reinterpret_cast<Search*>(lp);
            if (GetDlgCtrlID(h) == s->id) {
                s->found = h;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&s));
    return s.found;
}

// The control window inside the host of item `id`.
inline HWND ControlWindow(HWND sheet, int id)
{
    HWND host = FindItem(sheet, id);
    return host ? GetWindow(host, GW_CHILD) : nullptr;
}

inline void Key(HWND sheet, int id, WPARAM key)
{
    HWND control = ControlWindow(sheet, id);
    ASSERT_NE(control, nullptr) << "item " << id;
    SendMessageW(control, WM_KEYDOWN, key, 0);
}

template <class I> CComPtr<I> Control(HWND sheet, int id, REFIID iid)
{
    CComPtr<I> control;
    HWND host = FindItem(sheet, id);
    if (host)
        afx::QueryHostedControl(GetParent(host), id, iid, reinterpret_cast<void**>(&control));
    return control;
}

inline LONG FaderValue(HWND sheet, int id)
{
    LONG v = -99999;
    if (auto fader = Control<IFaderControl>(sheet, id, IID_IFaderControl))
        fader->GetValue(&v);
    return v;
}

inline bool OptionOn(HWND sheet, int id)
{
    VARIANT_BOOL state = VARIANT_FALSE;
    if (auto option = Control<IButtonState>(sheet, id, IID_IButtonState))
        option->GetState(&state);
    return state == VARIANT_TRUE;
}

template <class B> B BlockOf(IAudioTransform* t)
{
    BYTE* p = nullptr;
    B b{};
    if (SUCCEEDED(t->GetParameters(&p)) && p) {
        std::memcpy(&b, p, sizeof b);
        CoTaskMemFree(p);
    }
    return b;
}

inline void Pump(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

inline CComPtr<IAudioTransform> Create(REFCLSID clsid)
{
    CComPtr<IAudioTransform> t;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioTransform, reinterpret_cast<void**>(&t)),
              S_OK);
    return t;
}

// Opens the page over `transform` in a property frame, runs `body` with the frame's
// window, then closes it with OK.
inline void InFrame(IAudioTransform* transform, REFCLSID page, const std::function<void(HWND)>& body)
{
    IUnknown* objects[] = {transform};
    bool ran = false;
    afx::ModalService::SetDialogHandler([&](HWND sheet) {
        ran = true;
        body(sheet);
        SendDlgItemMessageW(sheet, IDOK, BM_CLICK, 0, 0);
    });
    EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"Effect", 1, objects, 1, &page, 0, 0, nullptr), S_OK);
    afx::ModalService::Reset();
    EXPECT_TRUE(ran);
}

// Stereo noise through the transform in 1024-frame blocks on a worker thread, as a
// task runs an effect while its page is open; every block must stay finite.
class AudioRun {
public:
    explicit AudioRun(IAudioTransform* t) : m_transform(t)
    {
        m_thread = std::thread([this] {
            CoInitialize(nullptr);
            unsigned seed = 1;
            while (!m_stop.load()) {
                SAFEARRAY* a = SafeArrayCreateVector(VT_R4, 0, 2048);
                float* data = nullptr;
                SafeArrayAccessData(a, reinterpret_cast<void**>(&data));
                for (int i = 0; i < 2048; ++i) {
                    seed = seed * 1103515245u + 12345u;
                    data[i] = static_cast<float>(static_cast<int>(seed >> 9) % 2001 - 1000) / 2000.0f;
                }
                SafeArrayUnaccessData(a);
                SAFEARRAY* out = nullptr;
                if (FAILED(m_transform->Transform(a, &out)))
                    m_failed = true;
                SAFEARRAY* result = out ? out : a;
                SafeArrayAccessData(result, reinterpret_cast<void**>(&data));
                for (int i = 0; i < 2048; ++i)
                    if (!std::isfinite(data[i]))
                        m_failed = true;
                SafeArrayUnaccessData(result);
                if (out)
                    SafeArrayDestroy(out);
                SafeArrayDestroy(a);
                ++m_blocks;
            }
            CoUninitialize();
        });
        WaitBlocks(2);
    }
    ~AudioRun() { Stop(); }
    // Returns once `n` more blocks have run, so a change has reached the audio.
    void WaitBlocks(long n)
    {
        const long target = m_blocks.load() + n;
        QElapsedTimer timer;
        timer.start();
        while (m_blocks.load() < target && timer.elapsed() < 10000)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void Stop()
    {
        if (m_thread.joinable()) {
            m_stop = true;
            m_thread.join();
        }
    }
    bool Failed() const { return m_failed; }
    long Blocks() const { return m_blocks.load(); }

private:
    IAudioTransform* m_transform;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_failed{false};
    std::atomic<long> m_blocks{0};
};

// The page (the frame's page window, parent of its items) against its golden picture.
inline void ExpectPageMatchesGolden(HWND sheet, int anyItem, const char* name)
{
    HWND host = FindItem(sheet, anyItem);
    ASSERT_NE(host, nullptr);
    QWidget* widget = afx::WidgetOf(GetParent(host));
    ASSERT_NE(widget, nullptr);
    Pump(100);
    const QImage shot = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QString path = QString(TRANSFORMS_TEST_DIR) + "/../../docs/screenshots/effects/" + name;
    if (std::getenv("HARMOLITH_UPDATE_GOLDEN"))
        shot.save(path);
    const QImage golden = QImage(path).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(golden.isNull()) << path.toStdString();
    ASSERT_EQ(golden.size(), shot.size());
    long long differing = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb a = shot.pixel(x, y), b = golden.pixel(x, y);
            if (std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) > 48)
                ++differing;
        }
    const std::string out = ::testing::TempDir() + name;
    shot.save(QString::fromStdString(out));
    EXPECT_LE(differing, shot.width() * shot.height() / 50) << "more than 2% of the pixels differ; see " << out;
}

} // namespace pagetest
