// Fixtures the framework's tests share: the UI thread's pump, message boxes answered by
// script, and the class, text and descendants of a window.
#pragma once

#include <string>
#include <vector>

#include <QCoreApplication>
#include <QThread>

#include "afx/afxwin.h"

namespace afxtest {

// Runs the UI thread's queue until `done` holds; bounded by rounds, not by time.
template <class F> bool PumpUntil(F done, int rounds = 2000)
{
    for (int i = 0; i < rounds && !done(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return done();
}

struct Boxes {
    std::vector<afx::MessageBoxRequest> seen;
    int answer = IDOK;
    Boxes()
    {
        afx::ModalService::SetMessageBoxHandler([this](afx::MessageBoxRequest& r) {
            seen.push_back(r);
            return answer;
        });
    }
    ~Boxes() { afx::ModalService::Reset(); }
};

inline std::u16string ClassOf(HWND h)
{
    WCHAR buf[64];
    int n = GetClassNameW(h, buf, 64);
    return std::u16string(buf, static_cast<size_t>(n));
}

inline std::u16string TextOf(HWND dlg, int id)
{
    WCHAR buf[256];
    UINT n = GetDlgItemTextW(dlg, id, buf, 256);
    return std::u16string(buf, n);
}

inline HWND FindDescendant(HWND parent, int id)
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

} // namespace afxtest
