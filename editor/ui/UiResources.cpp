/*
 * Describes two dialogs in code and registers them in the resource tables kept for a module
 * handle. The dialogs refer to their templates by id, so registration has to come before their
 * windows are made.
 */
#include "ui/UiResources.h"

namespace ui {

void EnsureUiResources(HINSTANCE module)
{
    afx::ResourceModule& res = afx::Resources(module);
    // The warning box stands for the whole set: both templates are added in one run, so finding it
    // means the other is there too.
    if (res.Dialog(IDD_WARNING_BOX))
        return;
    // The marker in the caption is replaced by the application's name when CBaseDialog initialises
    // the dialog.
    res.AddDialog({IDD_WARNING_BOX,
                   u"\u00A7APPNAME\u00A7 Warning",
                   0,
                   0,
                   236,
                   86,
                   WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER,
                   0,
                   u"MS Shell Dlg",
                   8,
                   {
                       {u"Static", IDC_WARNING_ICON, u"", 10, 10, 21, 20, SS_ICON},
                       {u"Static", IDC_WARNING_TEXT, u"[Warning]", 40, 10, 186, 40, SS_LEFT},
                       {u"Button", IDC_WARNING_DONT_SHOW, u"Don't show this warning again", 40, 62, 130, 10,
                        BS_AUTOCHECKBOX | WS_TABSTOP},
                       {u"Button", IDOK, u"OK", 176, 60, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
                   }});
    // LBS_SORT shows the names in alphabetical order, not the caller's, so a list index says
    // nothing about the position in the caller's list.
    res.AddDialog({IDD_REMOVE_PRESET,
                   u"Remove Preset",
                   0,
                   0,
                   186,
                   120,
                   WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER,
                   0,
                   u"MS Shell Dlg",
                   8,
                   {
                       {u"Static", IDC_PRESET_NAMES_LABEL, u"Preset Names:", 7, 7, 100, 8, SS_LEFT},
                       {u"ListBox", IDC_PRESET_LIST, u"", 7, 18, 116, 95,
                        LBS_SORT | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_BORDER | WS_TABSTOP},
                       {u"Button", IDOK, u"Remove", 129, 18, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
                       {u"Button", IDCANCEL, u"Cancel", 129, 36, 50, 14, BS_PUSHBUTTON | WS_TABSTOP},
                   }});
}

} // namespace ui
