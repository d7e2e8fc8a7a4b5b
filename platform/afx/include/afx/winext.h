// The Win32 calls frames and applications make beyond windows and messages: window
// placement, dropped files, the thread's execution state (keep-awake), taskbar
// progress and the help viewers.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "afx/winuser.h"

// ===== placement =====

#define WPF_RESTORETOMAXIMIZED 0x0002u

struct WINDOWPLACEMENT {
    UINT length;
    UINT flags;
    UINT showCmd;
    POINT ptMinPosition;
    POINT ptMaxPosition;
    RECT rcNormalPosition;
};
BOOL GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* wp);
BOOL SetWindowPlacement(HWND hwnd, const WINDOWPLACEMENT* wp);
BOOL IsZoomed(HWND hwnd);
BOOL IsIconic(HWND hwnd);
BOOL AdjustWindowRectEx(RECT* rc, DWORD style, BOOL menu, DWORD exStyle);

// Full screen as the window manager's state (what the frame's full-screen mode uses).
BOOL SetWindowFullScreen(HWND hwnd, BOOL on);

// ===== dropped files =====

struct HDROP__;
using HDROP = HDROP__*;
void DragAcceptFiles(HWND hwnd, BOOL accept);
// 0xFFFFFFFF as the index gives the count; otherwise the characters copied (or needed).
UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR buf, UINT max);
#define DragQueryFile DragQueryFileW
void DragFinish(HDROP drop);
namespace afx {
// Delivers a drop of these paths to the window as WM_DROPFILES (what a drop from the
// desktop does; tests use it too).
void DeliverDroppedFiles(HWND hwnd, const std::vector<std::u16string>& paths);
} // namespace afx

// ===== power =====

#define WM_POWERBROADCAST 0x0218
#define PBT_APMQUERYSUSPEND 0x0000
#define PBT_APMSUSPEND 0x0004
#define BROADCAST_QUERY_DENY 0x424D5144

using EXECUTION_STATE = DWORD;
#define ES_SYSTEM_REQUIRED 0x00000001u
#define ES_DISPLAY_REQUIRED 0x00000002u
#define ES_AWAYMODE_REQUIRED 0x00000040u
#define ES_CONTINUOUS 0x80000000u
// With ES_CONTINUOUS and ES_SYSTEM_REQUIRED a login manager "sleep" inhibitor (mode
// "block") is held until a call with ES_CONTINUOUS alone; without a system bus nothing
// happens. Answers the previous state.
EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags);

// ===== taskbar progress =====

enum TBPFLAG {
    TBPF_NOPROGRESS = 0,
    TBPF_INDETERMINATE = 0x1,
    TBPF_NORMAL = 0x2,
    TBPF_ERROR = 0x4,
    TBPF_PAUSED = 0x8,
};
namespace afx {
// The launcher's progress of this program (com.canonical.Unity.LauncherEntry Update
// on the session bus); nothing without a bus.
void SetLauncherProgress(TBPFLAG state, double fraction);
} // namespace afx

// ===== help =====

#define HH_DISPLAY_TOPIC 0x0000
#define HH_HELP_CONTEXT 0x000F
#define HELP_CONTEXT 0x0001L
#define HELP_QUIT 0x0002L
#define HELP_CONTEXTPOPUP 0x0008L
#define HELP_FINDER 0x000BL

// "file.chm::/topic.html" (or a file alone) opens the topic in the help viewer.
HWND HtmlHelpW(HWND caller, LPCWSTR file, UINT command, DWORD_PTR data);
#define HtmlHelp HtmlHelpW
BOOL WinHelpW(HWND caller, LPCWSTR file, UINT command, ULONG_PTR data);
#define WinHelp WinHelpW

namespace afx {

// The one help service: with the help file present and a CHM viewer on PATH it starts
// the viewer with the file and the topic as separate arguments (no shell); otherwise it
// says, through the modal service, that help is not installed.
struct HelpRequest {
    std::u16string file;
    std::u16string topic; // may be empty
};
// Starts the viewer program (argument vector, first element the program); false when it
// cannot be started. Tests replace it.
using HelpLauncher = std::function<bool(const std::vector<std::string>& argv)>;
void SetHelpLauncher(HelpLauncher launcher);
bool ShowHelp(HWND owner, const HelpRequest& request);
// The viewer looked for on PATH.
inline constexpr const char* kHelpViewer = "xchm";

// Starts a program by argument vector, detached: no shell, no terminal, the child is
// reaped by a thread of ours. The program is looked up on PATH unless it holds a "/".
bool SpawnDetached(const std::vector<std::string>& argv);
// The full path of a program on PATH, empty when there is none.
std::string FindOnPath(const std::string& program);

} // namespace afx
