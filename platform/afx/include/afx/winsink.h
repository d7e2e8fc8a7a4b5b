// A link in a window's subclass chain: the framework's window objects (CWnd,
// the ATL-shaped windows) receive their window's messages through it.
#pragma once

#include "afx/winuser.h"

namespace afx::detail {

class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual LRESULT SinkProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) = 0;
};

// The message being delivered now on this thread (for CWnd::Default).
const MSG* CurrentMessage();
// Hands the next message in the chain below `self`.
LRESULT CallNext(HWND hwnd, MessageSink* self, UINT msg, WPARAM wp, LPARAM lp);
void SetPendingSink(MessageSink* sink);
void AddSink(HWND hwnd, MessageSink* sink);
void RemoveSink(HWND hwnd, MessageSink* sink);
bool HasSink(HWND hwnd, MessageSink* sink);
// The object CWnd::FromHandle keeps for a window without a permanent one.
void* TemporaryWrapper(HWND hwnd);
void SetTemporaryWrapper(HWND hwnd, void* object, void (*destroy)(void*));
// Input messages pass this hook (the application's pre-translation) first.
using PreTranslateHook = bool (*)(MSG* msg);
void SetPreTranslateHook(PreTranslateHook hook);
INT_PTR RunModalLoop(HWND dlg, HWND parent);
bool ModalEnded(HWND dlg);
// Dialog units of a dialog to pixels.
SIZE DialogBaseUnits(HWND dlg);

} // namespace afx::detail
