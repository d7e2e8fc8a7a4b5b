// What the dynamics pages' tests share: controls found by id in a property frame,
// their values, the event loop, and the page against its committed picture.
#pragma once

#include "afx/axhost.h"
#include "afx/qtbridge.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <cstdlib>

namespace page_test {

inline HWND FindControl(HWND parent, int id)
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

// The hosted control's interface, by the host window found in the frame.
template <class I> CComPtr<I> Hosted(HWND frame, int id, REFIID iid)
{
    CComPtr<I> control;
    if (HWND host = FindControl(frame, id))
        afx::QueryHostedControl(GetParent(host), id, iid, reinterpret_cast<void**>(&control));
    return control;
}

// A fader's or knob's value; -99999 when there is neither.
inline LONG ValueOf(HWND frame, int id)
{
    LONG v = -99999;
    if (auto fader = Hosted<IFaderControl>(frame, id, IID_IFaderControl))
        fader->GetValue(&v);
    else if (auto knob = Hosted<IKnobControl>(frame, id, IID_IKnobControl))
        knob->GetValue(&v);
    return v;
}

// The control's own window, which takes keys and the mouse.
inline HWND ControlWindow(HWND frame, int id)
{
    HWND host = FindControl(frame, id);
    return host ? GetWindow(host, GW_CHILD) : nullptr;
}

inline void Pump(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The page that hosts control `id`, against docs/screenshots/effects/<name>.png: at
// most 2% of the pixels differ by more than 48 in the sum of their channels.
inline void ExpectLooksLikeGolden(HWND frame, int id, const char* name)
{
    HWND host = FindControl(frame, id);
    ASSERT_NE(host, nullptr);
    QWidget* widget = afx::WidgetOf(GetParent(host));
    ASSERT_NE(widget, nullptr);
    const QImage shot = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (const char* out = std::getenv("HARMOLITH_SCREENSHOT_DIR"))
        shot.save(QString(out) + "/" + name + ".png");
    const QString path = QString(TRANSFORMS_TEST_DIR) + "/../../docs/screenshots/effects/" + name + ".png";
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
    EXPECT_LE(differing, shot.width() * shot.height() / 50) << name << ": more than 2% of the pixels differ";
}

} // namespace page_test
