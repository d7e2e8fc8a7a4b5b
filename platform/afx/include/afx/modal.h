// The one way message boxes, modal dialogs and pop-up menus wait for a person.
// Tests install handlers that answer by script; with no handler on a display
// nobody watches (the offscreen platform), each answers its default at once,
// so nothing ever blocks a test run.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "afx/resources.h"

namespace afx {

struct MessageBoxRequest {
    HWND owner = nullptr;
    std::u16string text;
    std::u16string caption;
    UINT type = MB_OK;
    // The do-not-show-again form: a check box under the text.
    std::u16string checkText;
    bool checked = false;
};

struct FileDialogRequest {
    HWND owner = nullptr;
    bool open = true;
    bool folder = false; // a folder picker
    bool multiple = false; // OFN_ALLOWMULTISELECT
    bool mustExist = false; // OFN_FILEMUSTEXIST
    bool overwritePrompt = false; // OFN_OVERWRITEPROMPT
    std::u16string title;
    std::u16string initialDir;
    std::u16string fileName;
    std::u16string defaultExt;
    // Description and pattern pairs ("WAV files", "*.wav;*.wave").
    std::vector<std::pair<std::u16string, std::u16string>> filters;
    int filterIndex = 1; // 1-based, as the code gives it
    // The answer: chosen paths (full paths) and the filter in use.
    std::vector<std::u16string> chosen;
    // Told while the dialog runs: the filter changed (1-based), the selected name changed.
    std::function<void(int filterIndex)> typeChanged;
    std::function<void(const std::u16string& path)> nameChanged;
    // The dialog of extra controls from the caller's template (null without
    // one); the file dialog shows it below its own controls.
    HWND extra = nullptr;
};

struct PopupMenuRequest {
    HMENU menu = nullptr;
    HWND owner = nullptr;
    POINT at{0, 0};
};

class ModalService {
public:
    // Returns the button id (IDOK, IDYES...); may set request.checked.
    using MessageBoxHandler = std::function<int(MessageBoxRequest&)>;
    // Called once a modal dialog runs its loop; ends it with EndDialog.
    using DialogHandler = std::function<void(HWND dialog)>;
    // Returns the chosen command id, 0 for none.
    using PopupMenuHandler = std::function<UINT(const PopupMenuRequest&)>;
    // Returns IDOK with request.chosen filled, or IDCANCEL.
    using FileDialogHandler = std::function<int(FileDialogRequest&)>;
    static void SetFileDialogHandler(FileDialogHandler h);
    static int ShowFileDialog(FileDialogRequest& request);

    static void SetMessageBoxHandler(MessageBoxHandler h);
    static void SetDialogHandler(DialogHandler h);
    static void SetPopupMenuHandler(PopupMenuHandler h);
    static void Reset();

    static int ShowMessageBox(MessageBoxRequest& request);
    static void DialogStarted(HWND dialog);
    static UINT TrackPopupMenu(const PopupMenuRequest& request);
    // True where no person can answer: the default answer is taken.
    static bool Unattended();
    // The button a box answers with when nobody chooses (its default button).
    static int DefaultAnswer(UINT type);
};

// A message box with a "do not show again" style check box.
int MessageBoxWithCheck(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type, LPCWSTR checkText, BOOL* checked);

} // namespace afx
