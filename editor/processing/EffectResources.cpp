/*
 * Registers the strings, dialog templates and menus of the effect windows in the application's
 * resource module at run time. It has to run before anything looks up these ids, FillPresetList
 * included, and may be called repeatedly because a later call finds the first dialog and returns.
 */
#include "ProcessingResources.h"

#include "afx/afxwin.h"
#include "afx/commctrl.h"
#include "afx/resources.h"

namespace processing {

void EnsureEffectResources()
{
    afx::ResourceModule& r = afx::Resources(AfxGetResourceHandle());
    // This one dialog stands for the whole set: once it is present, the strings, the other dialog
    // and the menus are not added again.
    if (r.Dialog(IDD_APPLY_TRANSFORM))
        return;
    // Some texts are patterns for their callers. FillPresetList replaces the %d of "Init %d"
    // itself and puts the space after "[ROM]" and "[User]", so the placeholder must stay and no
    // trailing space belongs here. The filter text uses the file dialog form of label, bar,
    // pattern, closed by two bars.
    const struct {
        UINT id;
        const char16_t* text;
    } strings[] = {
        {IDS_TASK_PROCESSING_TEXT, u"Processing"},
        {IDS_PLUGIN_INIT_FAILED, u"The plug in could not be initialized with the current recording format."},
        {IDS_VST_PROGRAMS_FILTER, u"VST programs (*.fxp)|*.fxp||"},
        {IDS_INIT_PROGRAM, u"Init %d"},
        {IDS_LOAD_FILE_FAILED, u"Unable to load the file %s."},
        {IDS_SAVE_FILE_FAILED, u"Unable to save the file %s."},
        {IDS_PRESET_ROM, u"[ROM]"},
        {IDS_PRESET_USER, u"[User]"},
        {IDS_PRESET_EXISTS, u"A preset with the same name already exists. Do you wish to overwrite the preset?"},
        {IDS_PREVIEW, u"Preview"},
        {IDS_PREVIEW_STOP, u"&Stop"},
        {IDS_TASK_FAILED, u"The operation \"%s\" failed. The audio was left as it was."},
        {IDS_PREVIEW_FAILED, u"The preview could not be played: the playback device did not open."},
    };
    // A string that already exists under an id is kept, so texts registered earlier win over these
    // defaults.
    for (auto& [id, text] : strings)
        if (!r.String(id))
            r.AddString(id, text);

    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER;
    // Positions and sizes are in dialog units with a margin of 7: the tabs start at 7 and are 227
    // wide, ending at 234 of 241. The buttons end at 47 + 14 = 61, which leaves 7 below them in a
    // height of 68.
    r.AddDialog({IDD_APPLY_TRANSFORM,
                 u"Apply Transform",
                 0,
                 0,
                 241,
                 68,
                 style,
                 0,
                 u"MS Shell Dlg",
                 8,
                 {
                     {u"Static", 0, u"Presets:", 7, 9, 30, 8, SS_LEFT},
                     {u"ComboBox", IDC_PRESET_COMBO, u"", 40, 7, 150, 120, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP},
                     {u"Button", IDC_PRESET_MORE, u"More", 194, 6, 40, 14, BS_PUSHBUTTON | WS_TABSTOP},
                     {WC_TABCONTROL, IDC_PAGE_TABS, u"", 7, 24, 227, 18, WS_TABSTOP},
                     {u"Static", IDC_PAGE_AREA, u"", 7, 40, 227, 1, SS_LEFT, 0, true},
                     {u"Button", IDOK, u"OK", 7, 47, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
                     {u"Button", IDCANCEL, u"Cancel", 61, 47, 50, 14, BS_PUSHBUTTON | WS_TABSTOP},
                     {u"Button", IDC_BYPASS, u"Bypass", 130, 49, 46, 10, BS_AUTOCHECKBOX | WS_TABSTOP},
                     {u"Button", IDC_PREVIEW, u"Preview", 184, 47, 50, 14, BS_PUSHBUTTON | WS_TABSTOP},
                 }});
    // The preset box, the More button, the tabs and the page area have the same ids and places as
    // in the dialog above, so code addressing them by id fits both. The button row is absent,
    // hence the smaller height.
    r.AddDialog({IDD_EDIT_TRANSFORM,
                 u"Edit Transform Settings",
                 0,
                 0,
                 241,
                 46,
                 style,
                 0,
                 u"MS Shell Dlg",
                 8,
                 {
                     {u"Static", 0, u"Presets:", 7, 9, 30, 8, SS_LEFT},
                     {u"ComboBox", IDC_PRESET_COMBO, u"", 40, 7, 150, 120, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP},
                     {u"Button", IDC_PRESET_MORE, u"More", 194, 6, 40, 14, BS_PUSHBUTTON | WS_TABSTOP},
                     {WC_TABCONTROL, IDC_PAGE_TABS, u"", 7, 24, 227, 18, WS_TABSTOP},
                     {u"Static", IDC_PAGE_AREA, u"", 7, 40, 227, 1, SS_LEFT, 0, true},
                 }});
    using M = afx::MenuItemTemplate;
    r.AddMenu(afx::MenuTemplate{
        IDR_PRESET_MENU,
        {M{0, u"Presets", MF_POPUP, {M{ID_ADD_PRESET, u"Add Preset..."}, M{ID_REMOVE_PRESET, u"Remove Preset..."}}}}});
    // Repeats the two preset commands under the same ids, so one handler can serve both menus, and
    // adds the program file commands for plug-ins.
    r.AddMenu(
        afx::MenuTemplate{IDR_VST_PRESET_MENU,
                          {M{0,
                             u"VST Presets",
                             MF_POPUP,
                             {M{ID_ADD_PRESET, u"Add Preset..."}, M{ID_REMOVE_PRESET, u"Remove Preset..."}, M{},
                              M{ID_SAVE_PROGRAM, u"&Save Program..."}, M{ID_LOAD_PROGRAM, u"&Load Program..."}}}}});
}

} // namespace processing
