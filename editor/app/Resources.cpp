/*
 * Fills the program's resource tables from code: strings, the main menu, its accelerator keys and
 * the tool bars. EnsureAppResources does this once and has to run before anything loads these ids;
 * the two menu functions only return entries, which it places under View and Tools. The command id
 * ties the tables together: a menu entry, a key, a button and a help string with the same id
 * belong to one command. A new command therefore needs a line in each table where it is to appear.
 */
#include "Resources.h"

#include "afx/afxbars.h"
#include "afx/afxwin.h"
#include "views/ViewResources.h"

namespace harmolith {

using M = afx::MenuItemTemplate;

namespace {
// A command item (its pop-up list empty).
M Item(UINT id, const char16_t* text) { return M{id, text, MF_STRING, {}}; }
} // namespace

// Builds a new list on each call, so the caller may change its copy freely. The order here is the
// order on the menu.
std::vector<M> FrameViewMenuItems()
{
    // The empty M{} entries split the menu into groups: seven tool bars and the status bar, then
    // the seven panes, then full screen and customizing, then the time formats. A pop-up entry has
    // the id 0 and carries its own entries in the last field. The text after \t is only shown; the
    // F11 key itself works through the accelerator table in EnsureAppResources.
    return {Item(ID_VIEW_STANDARD_BAR, u"&Standard Toolbar"),
            Item(ID_VIEW_TRANSPORT_BAR, u"&Transport Toolbar"),
            Item(ID_VIEW_ZOOM_BAR, u"Vertical &Zoom Toolbar"),
            Item(ID_VIEW_VOLUME_BAR, u"&Volume Toolbar"),
            Item(ID_VIEW_EFFECTS_BAR, u"&Effects Toolbar"),
            Item(ID_VIEW_ENHANCE_BAR, u"E&nhancement Toolbar"),
            Item(ID_VIEW_CHANNEL_BAR, u"&Channel Toolbar"),
            Item(ID_VIEW_STATUS_BAR, u"Status &Bar"),
            M{},
            Item(ID_VIEW_LABEL_LIST, u"&Label List"),
            Item(ID_VIEW_REGION_LIST, u"R&egion Marker List"),
            Item(ID_VIEW_LEVEL_METER, u"&Level Meter"),
            Item(ID_VIEW_BIG_TIME, u"&Big Time Display"),
            Item(ID_VIEW_PHASE, u"&Phase Correlation Meter"),
            Item(ID_VIEW_FFT, u"&FFT Analyzer"),
            Item(ID_VIEW_OUTPUT_VOLUME, u"&Output Volume Control"),
            M{},
            Item(ID_VIEW_FULLSCREEN, u"&Fullscreen\tF11"),
            Item(ID_CUSTOMIZE, u"&Customize..."),
            M{},
            M{0,
              u"&Time Format",
              MF_POPUP,
              {Item(ID_TIME_HMSM, u"Hour : Minute : Second : Millisecond"), Item(ID_TIME_SAMPLES, u"Sample Index"),
               Item(ID_TIME_SMPTE, u"SMPTE (EBU 25 Frames per Second)"), Item(ID_TIME_BARS, u"Bar : Beat")}}};
}

std::vector<M> ToolsMenuItems()
{
    // Two entries share each source line, so the menu runs from left to right and then down:
    // Preferences, Device Settings, Refresh Plug-In List and so on.
    return {Item(ID_PREFERENCES, u"&Preferences..."),           Item(ID_DEVICE_SETTINGS, u"&Device Settings..."),
            Item(ID_REFRESH_PLUGINS, u"Refresh Plug-In List"),  Item(ID_VST_DIRECTORIES, u"VST Directories..."),
            Item(ID_CLEANING_WIZARD, u"Cleaning Wizard..."), Item(ID_BATCH_WIZARD, u"&Batch Processing Wizard...")};
}

void EnsureAppResources()
{
    static bool done = false;
    if (done)
        return;
    // Set before the tables are filled, so a nested call returns at once and a later one adds
    // nothing twice.
    done = true;
    // The tables belong to the module whose handle is current at the first call; a resource handle
    // set later does not move them.
    afx::ResourceModule& r = afx::Resources(AfxGetResourceHandle());
    // In the command strings, MFC shows the part before \n in the status bar and the part after it
    // as the tool tip: "Opens an audio file" and "Open". Elsewhere a placeholder binds the text to
    // its user: BuildImportFilterString passes two strings for the two %s of IDS_ALL_KNOWN, so
    // both have to stay. The filter texts are pairs of description and pattern, each closed by
    // "|", and a lost bar would shift the pairs after it.
    const std::pair<UINT, const char16_t*> strings[] = {
        {IDR_MAINFRAME, u"Harmolith Lumen Edition"},
        {IDS_APP_CREDITS, u"Version %d.%d (build %d)\nAn audio editor by Vornwerk."},
        {IDS_NEED_DIRECTX, u"§APPNAME§ requires DirectX 8.0 or later."},
        {IDS_CREATE_INSTANCE_FAILED, u"Unable to create instance of a required COM class. Please reinstall §APPNAME§."},
        {IDS_NEED_16BIT, u"A display with minimum 16 bit color depth is required to run §APPNAME§."},
        {IDS_RECOVERED, u"Recovered"},
        {IDS_RECOVER_PROMPT,
         u"§APPNAME§ seems to have been forcefully shut down. Do you want §APPNAME§ to try to recover the recording?"},
        {IDS_TOO_MANY_CHANNELS, u"The audio source has more channels than §APPNAME§ supports"},
        {IDS_TB_STANDARD, u"Standard"},
        {IDS_TB_TRANSPORT, u"Transport"},
        {IDS_TB_ZOOM, u"Vertical Zoom"},
        {IDS_CUSTOMIZE, u"Customize..."},
        {IDS_TB_EFFECTS, u"Effects Toolbar"},
        {IDS_TB_VOLUME, u"Volume Toolbar"},
        {IDS_TB_ENHANCEMENTS, u"Enhancements Toolbar"},
        {IDS_TB_CHANNELS, u"Channels"},
        {IDS_ALL_FILES, u"All Files (*.*)|*.*|"},
        {IDS_ALL_KNOWN, u"All Known Audio File Types (%s)|%s|"},
        {ID_INDICATOR_SCRL, u"SCRL"},
        {AFX_IDS_IDLEMESSAGE, u"Ready"},
        {ID_NEW_RECORDING, u"Creates a new recording\nNew Recording"},
        {ID_FILE_OPEN, u"Opens an audio file\nOpen"},
        {ID_FILE_SAVE, u"Saves the active document\nSave"},
        {ID_EDIT_CUT, u"Cuts the selection to the clipboard\nCut"},
        {ID_EDIT_COPY, u"Copies the selection to the clipboard\nCopy"},
        {ID_EDIT_PASTE, u"Inserts the clipboard\nPaste"},
        {ID_EDIT_UNDO, u"Undoes the last action\nUndo"},
        {ID_EDIT_REDO, u"Redoes the last undone action\nRedo"},
        {ID_RECORD, u"Records from the input device\nRecord"},
        {ID_APP_ABOUT, u"Shows the program's version\nAbout"},
        {ID_APP_EXIT, u"Quits the program\nExit"},
        {ID_HELP_FINDER, u"Shows the help topics\nHelp Topics"},
        {ID_VIEW_FULLSCREEN, u"Shows the window over the whole screen\nFull Screen"},
        {ID_CUSTOMIZE, u"Customizes the tool bars\nCustomize"},
        // Tool bar commands that no menu names.
        {ID_SELECT_ALL_CHANNELS, u"Selects every channel of the recording\nSelect All Channels"},
        {ID_REWIND, u"Rewind\nRewind"},
        {ID_FAST_FORWARD, u"Fast forward\nFast forward"},
    };
    for (auto& [id, text] : strings)
        r.AddString(id, text);

    // IDR_MAINFRAME names the title string, this menu, the accelerators and the standard tool bar
    // alike, because an MFC frame window loads its resources by a single id. The "Recent File"
    // entry only holds a place: MFC's recent file list puts its names where ID_FILE_MRU_FILE1
    // stands.
    r.AddMenu(afx::MenuTemplate{
        IDR_MAINFRAME,
        {
            M{0,
              u"&File",
              MF_POPUP,
              {M{0,
                 u"&New",
                 MF_POPUP,
                 {M{ID_NEW_RECORDING, u"Recording...\tCtrl+N"}, M{ID_NEW_CD_PROJECT, u"CD Project..."},
                  M{ID_NEW_MULTITRACK, u"Multitrack Session...\tCtrl+Shift+N"}}},
               M{ID_FILE_OPEN, u"&Open...\tCtrl+O"}, M{ID_IMPORT_CD, u"Import Tracks from Audio CD..."}, M{},
               M{ID_FILE_PRINT_SETUP, u"Print Set&up..."}, M{}, M{ID_FILE_MRU_FILE1, u"Recent File"}, M{},
               M{ID_APP_EXIT, u"E&xit"}}},
            M{0, u"&View", MF_POPUP, FrameViewMenuItems()},
            M{0, u"&Tools", MF_POPUP, ToolsMenuItems()},
            M{0,
              u"&Help",
              MF_POPUP,
              {M{ID_HELP_FINDER, u"&Help Topics\tF1"}, M{}, M{ID_APP_ABOUT, u"&About §APPNAME§..."}}},
        }});
    // Each key here matches a text after \t in the menus above, so the two have to be changed
    // together. FVIRTKEY compares key codes and not characters, so Caps Lock makes no difference.
    // The modifiers have to match exactly: Ctrl+Shift+N starts a multitrack session and does not
    // also match the Ctrl+N line.
    r.AddAccelerators(IDR_MAINFRAME, {{FVIRTKEY | FCONTROL, 'N', ID_NEW_RECORDING},
                                      {FVIRTKEY | FCONTROL | FSHIFT, 'N', ID_NEW_MULTITRACK},
                                      {FVIRTKEY | FCONTROL, 'O', ID_FILE_OPEN},
                                      {FVIRTKEY, VK_F1, ID_HELP_FINDER},
                                      {FVIRTKEY, 0x7A /* F11 */, ID_VIEW_FULLSCREEN}});

    // Tool bar pictures are named icons of the pinned Adwaita theme.
    HINSTANCE m = AfxGetResourceHandle();
    // Each button pairs a command id with an icon name, at 16 by 16 pixels; the pairs with id 0
    // are separators. Save, Cut, Copy, Paste, Undo and Redo are not in the menu built above, so
    // their help texts come from the string table alone.
    afx::AddToolBar(m, {IDR_MAINFRAME,
                        16,
                        16,
                        {{ID_NEW_RECORDING, "document-new"},
                         {ID_FILE_OPEN, "document-open"},
                         {ID_FILE_SAVE, "document-save"},
                         {0, nullptr},
                         {ID_EDIT_CUT, "edit-cut"},
                         {ID_EDIT_COPY, "edit-copy"},
                         {ID_EDIT_PASTE, "edit-paste"},
                         {0, nullptr},
                         {ID_EDIT_UNDO, "edit-undo"},
                         {ID_EDIT_REDO, "edit-redo"},
                         {0, nullptr},
                         {ID_SELECT_ALL_CHANNELS, "edit-select-all"},
                         {0, nullptr},
                         {ID_HELP_FINDER, "help-browser"}}});
    // The skip icons stand for the jumps to the beginning and the end, the seek icons for rewind
    // and fast forward; the two pairs look alike and are easily swapped.
    afx::AddToolBar(m, {IDR_TRANSPORT,
                        16,
                        16,
                        {{ID_PLAY_FROM_CURSOR, "media-playback-start"},
                         {ID_PAUSE, "media-playback-pause"},
                         {ID_STOP, "media-playback-stop"},
                         {0, nullptr},
                         {ID_CURSOR_BEGIN, "media-skip-backward"},
                         {ID_REWIND, "media-seek-backward"},
                         {ID_FAST_FORWARD, "media-seek-forward"},
                         {ID_CURSOR_END, "media-skip-forward"},
                         {0, nullptr},
                         {ID_RECORD, "media-record"}}});
    // The Effects menu's Adjust Volume and Fades, Echo and Reverb, Equalizer and Stereo Enhancer.
    afx::AddToolBar(m, {IDR_VOLUME, 16, 16, {{1302, "audio-volume-high"}, {1304, "audio-volume-low"}}});
    // The commands on these small bars are written as plain numbers, so renumbering one of them
    // means changing it here too.
    afx::AddToolBar(m, {IDR_EFFECTS, 16, 16, {{1501, "media-playlist-shuffle"}, {1502, "media-playlist-repeat"}}});
    afx::AddToolBar(m, {IDR_ENHANCEMENTS, 16, 16, {{1605, "format-justify-fill"}, {32913, "view-refresh"}}});
    // Select All Channels also stands on the standard tool bar; both buttons send the same id and
    // so share one help string.
    afx::AddToolBar(m, {IDR_CHANNELS, 16, 16, {{ID_SELECT_ALL_CHANNELS, "edit-select-all"}}});
}

} // namespace harmolith
