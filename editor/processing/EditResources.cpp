/*
 * Builds the task-name strings and the Normalize and Convert Sample Format dialogs in code and
 * adds them to the program's resource module at run time. EnsureEditResources does this in one go,
 * and Dialog supplies the frame style and font. The CSectionTask constructor calls it, so the
 * names are there before a task loads its own with AfxLoadString. In an item's trailing strings,
 * the braced controls get Name=Value properties and the combo boxes get their entries. The combo
 * boxes have no CBS_SORT, so an entry's place is its index: in the bits list, index 1 is 16.
 */
#include "EditResources.h"

#include "afx/afxwin.h"

namespace processing {

namespace {

// Makes a template with the frame that both dialogs share. DS_SETFONT is what makes the font name
// and the size 8 take effect, and DS_CENTER places the window, so the position can stay 0, 0.
// Sizes are in dialog units, which scale with that font.
afx::DialogTemplate Dialog(UINT id, const char16_t* caption, short cx, short cy, std::vector<afx::DialogItem> items)
{
    return afx::DialogTemplate{id,
                               caption,
                               0,
                               0,
                               cx,
                               cy,
                               WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER,
                               0,
                               u"MS Shell Dlg",
                               8,
                               std::move(items)};
}

} // namespace

void EnsureEditResources()
{
    afx::ResourceModule& r = afx::Resources(AfxGetResourceHandle());
    // The Normalize template stands for everything added below: once it is found, the strings and
    // the conversion dialog are taken to be there too. Anything new therefore belongs after this
    // test, in the same call.
    if (r.Dialog(IDD_NORMALIZE))
        return;
    // These are the ids that GetName in the tasks loads, so a new task needs its name added here.
    const std::pair<UINT, const char16_t*> strings[] = {
        {IDS_TASK_CONVERT, u"Converting sample format"},
        {IDS_TASK_OVERWRITE_PASTE, u"Overwrite Paste"},
        {IDS_TASK_MIX_PASTE, u"Mix Paste"},
        {IDS_TASK_PASTE, u"Paste"},
        {IDS_TASK_REVERSE, u"Reversing"},
        {IDS_TASK_NORMALIZE, u"Normalize"},
        {IDS_TASK_DC_OFFSET, u"Remove DC offset"},
        {IDS_TASK_MUTE, u"Mute"},
    };
    // Each id is tested by itself, so a string that the module already has keeps its text and is
    // not added twice.
    for (auto& [id, text] : strings)
        if (!r.String(id))
            r.AddString(id, text);

    // The layout keeps a margin of 7 units: the frame's 7 + 222 + 7 makes the width of 236, and
    // the buttons' 91 + 14 + 7 the height of 112. Tab order follows item order, so moving an item
    // changes it; the frame has no WS_TABSTOP and is left out. Control ids need to be unique only
    // within one dialog, so the conversion dialog below can use 1082 for its dithering list
    // although the device dialog has that number too.
    r.AddDialog(
        Dialog(IDD_NORMALIZE, u"Normalize", 236, 112,
               {
                   {u"{F7C3C8F4-C8A9-DB3B-6BBE-2920425C16FC}",
                    IDC_NORMALIZE_FRAME,
                    u"",
                    7,
                    7,
                    222,
                    78,
                    0,
                    0,
                    false,
                    {u"Caption=Normalize Settings", u"BackColor=#245D9D", u"ForeColor=#FFFFFF"}},
                   {u"Static", 0, u"Normalize level:", 15, 22, 60, 8, SS_LEFT},
                   {u"{F7499266-0951-71B8-7757-00A9379793CB}",
                    IDC_NORMALIZE_LEVEL,
                    u"",
                    15,
                    34,
                    90,
                    40,
                    WS_TABSTOP,
                    0,
                    false,
                    {u"Min=-601", u"Max=0", u"Value=0", u"Step=1", u"Exponent=-1", u"Unit=dB",
                     u"Orientation=Horizontal", u"BackColor=#245D9D", u"ForeColor=#FFFFFF"}},
                   {u"{0167FEEE-776B-A4B6-020E-E9018A7BFDAB}",
                    IDC_NORMALIZE_PEAK,
                    u"",
                    112,
                    34,
                    110,
                    12,
                    WS_TABSTOP,
                    0,
                    false,
                    {u"Caption=Normalize peak value", u"Style=Option", u"BackColor=#245D9D", u"ForeColor=#FFFFFF"}},
                   {u"{0167FEEE-776B-A4B6-020E-E9018A7BFDAB}",
                    IDC_NORMALIZE_RMS,
                    u"",
                    112,
                    52,
                    110,
                    12,
                    WS_TABSTOP,
                    0,
                    false,
                    {u"Caption=Normalize RMS value", u"Style=Option", u"BackColor=#245D9D", u"ForeColor=#FFFFFF"}},
                   {u"Button", IDOK, u"OK", 124, 91, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
                   {u"Button", IDCANCEL, u"Cancel", 179, 91, 50, 14, BS_PUSHBUTTON | WS_TABSTOP},
               }));

    // The sample-format dialog's controls (ids 1075-1078, 1035, 1036) with the dithering below.
    r.AddDialog(Dialog(IDD_CONVERT_FORMAT, u"Convert Sample Format", 230, 128,
                       {{u"Static", 0, u"Presets:", 7, 9, 40, 8, SS_LEFT},
                        {u"ComboBox",
                         1075,
                         u"",
                         50,
                         7,
                         120,
                         100,
                         CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP,
                         0,
                         false,
                         {u"CD Quality", u"DAT Quality", u"DAT Long Play Quality", u"Stereo, 48 kHz, 24 bits",
                          u"Stereo, 96 kHz, 24 bits", u"DVD 5.1 Surround", u"Voice Memo Quality"}},
                        {u"Button", 1035, u"Add...", 174, 7, 50, 14, BS_PUSHBUTTON | WS_TABSTOP},
                        {u"Button", 1036, u"Remove...", 174, 24, 50, 14, BS_PUSHBUTTON | WS_TABSTOP},
                        {u"Edit", 1076, u"", 50, 30, 60, 14, ES_AUTOHSCROLL | ES_NUMBER | WS_BORDER | WS_TABSTOP},
                        {u"Static", 0, u"samples per second", 114, 32, 70, 8, SS_LEFT},
                        {u"ComboBox",
                         1077,
                         u"",
                         50,
                         48,
                         60,
                         80,
                         CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP,
                         0,
                         false,
                         {u"8", u"16", u"24", u"32 (IEEE)"}},
                        {u"Static", 0, u"bits per sample", 114, 50, 60, 8, SS_LEFT},
                        {u"ComboBox",
                         1078,
                         u"",
                         50,
                         66,
                         120,
                         80,
                         CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP,
                         0,
                         false,
                         {u"Mono", u"Stereo", u"5.1 channel surround", u"7.1 channel surround"}},
                        {u"Static", 0, u"Dithering:", 7, 86, 40, 8, SS_LEFT},
                        {u"ComboBox",
                         IDC_CONVERT_DITHER,
                         u"",
                         50,
                         84,
                         120,
                         80,
                         CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP,
                         0,
                         false,
                         {u"No dithering", u"Noise shaping only", u"Noise shaping and dithering"}},
                        {u"Button", IDOK, u"OK", 118, 107, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
                        {u"Button", IDCANCEL, u"Cancel", 173, 107, 50, 14, BS_PUSHBUTTON | WS_TABSTOP}}));
}

} // namespace processing
