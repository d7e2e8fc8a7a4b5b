/*
 * Builds the wave window's menus, accelerators, strings, dialogs and channel icons in code and
 * registers them by id in the module of the current resource handle. EnsureViewResources does
 * everything but the icons: it fills in missing strings, composes the menus from the small item
 * lists at the top, then adds the key table and the dialog templates. It has to run before a
 * window or dialog asks for one of these ids, and a repeated call returns early.
 * EnsureChannelIcons is a separate step that paints badges with Qt and stores them as bitmap
 * bytes.
 */
#include "ViewResources.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <cstring>

#include "SampleFormatDlg.h"
#include "ZoomBar.h"

#include "app/Resources.h"
#include "document/DocResources.h"
#include "afx/afxbars.h"
#include "afx/afxwin.h"

namespace views {

namespace {
using M = afx::MenuItemTemplate;

// Returns a fresh list on each call, so the caller can place it in a template without sharing. An
// item without arguments is a separator. The context menu spells out its own shorter choice of
// these commands, without Undo, Redo, Mute and Insert Audio File, so a changed text or key has to
// be changed there too.
std::vector<M> EditItems()
{
    // The text after the tab is only a label shown at the right of the item; the key itself works
    // through the accelerator table in EnsureViewResources. Undo shows the rule: Ctrl+Z stands
    // here, in the string IDS_UNDO_MENU and in the key table, and a new key means changing each of
    // them.
    return {M{ID_EDIT_UNDO, u"&Undo\tCtrl+Z"},
            M{ID_EDIT_REDO, u"&Redo\tCtrl+Y"},
            M{},
            M{ID_EDIT_CUT, u"Cu&t\tCtrl+X"},
            M{ID_EDIT_COPY, u"&Copy\tCtrl+C"},
            M{ID_EDIT_PASTE, u"&Paste\tCtrl+V"},
            M{ID_OVERWRITE_PASTE, u"&Overwrite Paste\tCtrl+Alt+V"},
            M{ID_MIX_PASTE, u"Mi&x Paste\tCtrl+Shift+V"},
            M{ID_DELETE, u"&Delete\tDel"},
            M{ID_CROP, u"Cr&op\tCtrl+Shift+C"},
            M{ID_MUTE, u"M&ute\tCtrl+M"},
            M{},
            M{ID_INSERT_SILENCE, u"&Insert Silence...\tCtrl+Shift+S"},
            M{ID_INSERT_AUDIO_FILE, u"&Insert Audio File..."}};
}

// Shared by the Transport menu and the context menu, which both hang this list under "Move Cursor
// to", so one change here reaches both. PgUp and PgDown correspond to VK_PRIOR and VK_NEXT in the
// key table.
std::vector<M> CursorItems()
{
    return {M{ID_CURSOR_BEGIN, u"&Begin of Recording\tHome"},
            M{ID_CURSOR_END, u"&End of Recording\tEnd"},
            M{ID_CURSOR_SEL_BEGIN, u"Selection &Begin\tPgUp"},
            M{ID_CURSOR_SEL_END, u"Selection &End\tPgDown"},
            M{ID_NEXT_LABEL, u"&Next Label\tPlus"},
            M{ID_PREVIOUS_LABEL, u"&Previous Label\tMinus"}};
}

// Used by the context menu's Selection popup. The Selection menu in the menu bar writes out the
// same four commands and then adds the numeric dialog and the channels, so an edit here does not
// reach it.
std::vector<M> SelectionItems()
{
    return {M{ID_SELECT_ALL, u"&All\tCtrl+A"}, M{ID_SELECT_PREVIOUS, u"&Previous\tCtrl+BkSp"},
            M{ID_SELECT_VIEW, u"&View"}, M{ID_EXPAND_ZERO, u"Expand to &Zero Crossings\tCtrl+E"}};
}
} // namespace

namespace {

// The channel icons, bitmaps 329 to 336: a round badge in the view's foreground colour with
// the speaker position's short name, as straight-alpha 32-bit bottom-up DIBs.
std::vector<BYTE> ChannelIcon(const char* name)
{
    // Width and height in pixels. The drawing, the stride and the header are derived from it, but
    // the font sizes below are fixed numbers chosen for 14 and would have to be adjusted with it.
    const int size = 14;
    // Format_ARGB32 keeps colour and alpha unmultiplied, which is the form the bitmap bytes need.
    // A premultiplied format would serve drawing as well, but its raw pixels could not stand for
    // straight alpha.
    QImage img(size, size, QImage::Format_ARGB32);
    // A new QImage has undefined contents, so the corners outside the circle would show random
    // pixels without this.
    img.fill(Qt::transparent);
    {
        // The painter lives in its own block so that it is finished and detached from the image
        // before the loop below reads the pixels.
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setPen(QPen(QColor(80, 106, 134), 1.0));
        p.setBrush(QColor(120, 150, 180));
        // The half-pixel inset centres the one-pixel outline on pixel centres. The rectangle runs
        // from 0.5 to 13.5, so the stroke covers 0 to 14 and just fits the image; a rectangle from
        // 0 to 14 would have half its outline cut off.
        p.drawEllipse(QRectF(0.5, 0.5, size - 1.0, size - 1.0));
        // If this family is not installed, Qt substitutes another one, so the letters may differ
        // slightly between systems while the badge stays the same size.
        QFont f(QStringLiteral("Liberation Sans"));
        f.setBold(true);
        // The size is set in pixels, not points, so it does not depend on the screen's resolution.
        // A single letter such as "L" gets 9 pixels; "BL" and "LFE" get 6 so that they fit across
        // the 14-pixel circle.
        f.setPixelSize(std::strlen(name) > 1 ? 6 : 9);
        p.setFont(f);
        // Text is drawn with the pen, not the brush, so the outline colour has to be replaced
        // before the name is drawn.
        p.setPen(Qt::white);
        p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QString::fromLatin1(name));
    }
    // Four bytes a pixel give 56 bytes a row. DIB rows must start on multiples of four bytes,
    // which 32-bit pixels satisfy at any width, so no padding is needed.
    const int stride = size * 4;
    // Header and pixels lie in one block, the layout of a bitmap resource: 40 + 56 × 14 = 824
    // bytes. There is no file header and, at 32 bits, no colour table, so the pixels begin at
    // offset 40.
    std::vector<BYTE> dib(40 + static_cast<size_t>(stride) * size);
    // The height is positive, which marks the rows as bottom-up; the loop below must store them in
    // that order or the icon appears upside down. The image size field holds the pixels alone, 784
    // bytes.
    BITMAPINFOHEADER h{40, size, size, 1, 32, BI_RGB, static_cast<DWORD>(stride * size), 0, 0, 0, 0};
    std::memcpy(dib.data(), &h, sizeof h);
    for (int y = 0; y < size; ++y) {
        // Mirrors the row order. The top row, y = 0, goes to stored row 13 at offset 40 + 13 × 56
        // = 768, and the bottom row, y = 13, goes to offset 40, right behind the header.
        BYTE* row = dib.data() + 40 + static_cast<size_t>(size - 1 - y) * stride;
        for (int x = 0; x < size; ++x) {
            QRgb c = img.pixel(x, y);
            // A 32-bit DIB stores blue, green, red and then the fourth byte. Writing the channels
            // one by one fixes that order whatever the machine's byte order is.
            row[x * 4] = static_cast<BYTE>(qBlue(c));
            row[x * 4 + 1] = static_cast<BYTE>(qGreen(c));
            row[x * 4 + 2] = static_cast<BYTE>(qRed(c));
            // The fourth byte carries the coverage, so the smoothed rim can blend with the
            // background and the corners stay transparent.
            row[x * 4 + 3] = static_cast<BYTE>(qAlpha(c));
        }
    }
    return dib;
}

} // namespace

// Adds the badges that the current resource module does not have yet. A QGuiApplication must exist
// before the first call, because drawing text in ChannelIcon relies on Qt's font system.
void EnsureChannelIcons()
{
    afx::ResourceModule& r = afx::Resources(AfxGetResourceHandle());
    // The ids do not follow the speaker order, so each is paired with its name explicitly: front
    // left is 336 while front right is 329. Deriving the name from the id's distance to 329 would
    // label the channels wrongly.
    static const std::pair<UINT, const char*> icons[] = {
        {IDB_CHANNEL_FRONT_LEFT, "L"}, {IDB_CHANNEL_FRONT_RIGHT, "R"}, {IDB_CHANNEL_CENTER, "C"},
        {IDB_CHANNEL_LFE, "LFE"},      {IDB_CHANNEL_BACK_LEFT, "BL"},  {IDB_CHANNEL_BACK_RIGHT, "BR"},
        {IDB_CHANNEL_AUX_LEFT, "AL"},  {IDB_CHANNEL_AUX_RIGHT, "AR"},
    };
    // Looking each id up first leaves a bitmap that the module already has in place and spares the
    // drawing. The check is made for each icon, so a partly filled set is completed.
    for (auto& [id, name] : icons)
        if (!::FindResourceW(AfxGetResourceHandle(), MAKEINTRESOURCE(id), RT_BITMAP))
            r.AddBitmap(id, ChannelIcon(name));
}

// Registers everything the wave window loads by id except the channel icons. The order matters in
// a few places: the early return comes first, the document's resources come before the strings,
// and the View menu is completed before the menu is handed over.
void EnsureViewResources()
{
    afx::ResourceModule& r = afx::Resources(AfxGetResourceHandle());
    // This dialog stands for the whole set: if it is registered, the rest is taken to be there.
    // Without the early return a second call would add the menus, keys and dialogs again, since
    // only the strings are checked one by one. The test concerns the module of the current
    // resource handle, not the process.
    if (r.Dialog(IDD_SELECTION))
        return;
    // Runs before the strings below are added, so a string id that is already registered by then
    // passes the check in the loop and keeps its text.
    document::EnsureDocumentResources();
    // The first entry is a document string in the MFC form, seven fields divided by newlines:
    // window title, document name, name for New, filter name, filter extension, registered type
    // and its description. The position gives a field its meaning, so separators of empty fields
    // must stay. Entries with %d or %s are format patterns; their placeholders must keep matching
    // the arguments in number, type and order.
    const std::pair<UINT, const char16_t*> strings[] = {
        {IDR_WAVE_DOCUMENT, u"\nRecording\nRecording\n\n\nWave.Document\nAudio recordings"},
        {IDS_OP_CUT, u"Cut"},
        {IDS_OP_PASTE, u"Paste"},
        {IDS_OP_OVERWRITE_PASTE, u"Overwrite Paste"},
        {IDS_OP_DELETE, u"Delete"},
        {IDS_OP_CROP, u"Crop"},
        {IDS_OP_MUTE, u"Mute"},
        {IDS_OP_INSERT_SILENCE, u"Insert Silence"},
        {IDS_OP_ADD_LABEL, u"Add Label"},
        {IDS_OP_ADD_REGION, u"Add Region Marker"},
        {IDS_OP_ADD_LOOP, u"Add MIDI Sampler Loop"},
        {IDS_DELETE_ALL_CHANNELS,
         u"§APPNAME§ can only delete when all channels are selected. Use mute for muting of a single channel."},
        {IDS_LABEL_N, u"Label %d"},
        {IDS_REGION_N, u"Region %d"},
        {IDS_UNDO_MENU, u"Undo %s\tCtrl+Z"},
        {IDS_REDO_MENU, u"Redo %s\tCtrl+Y"},
        {IDS_FORMAT_TEXT, u"%d Hz, %d bits, "},
        {IDS_MONO, u"mono"},
        {IDS_STEREO, u"stereo"},
        {IDS_N_CHANNELS, u"%d channels"},
        {IDS_SAMPLER_LOOP, u"Sampler Loop"},
        {IDS_FORMAT_DESCRIPTION,
         u"Select the desired sample format or choose one of the presets. If you wish to store the results on CD "
         u"only, it is recommended to use the preset \"CD Quality\"."},
    };
    // Text that is already registered wins over the table, so these entries act as defaults.
    for (auto& [id, text] : strings)
        if (!r.String(id))
            r.AddString(id, text);
    // The semitones of one octave, upwards from C and written with sharps. The index is the
    // semitone, so entry 9 is "A".
    static const char16_t* notes[12] = {u"C", u"C#", u"D", u"D#", u"E", u"F", u"F#", u"G", u"G#", u"A", u"A#", u"B"};
    // The names take twelve consecutive ids, 541 for C up to 552 for B, so a note's string id is
    // IDS_NOTE_C plus its semitone. New string ids have to stay out of that range.
    for (UINT i = 0; i < 12; ++i)
        if (!r.String(IDS_NOTE_C + i))
            r.AddString(IDS_NOTE_C + i, notes[i]);

    // Menu, keys and document string share the id IDR_WAVE_DOCUMENT, as the framework expects of a
    // document type; they do not collide because they are different kinds of resource. Popups
    // carry id 0, MF_POPUP and a nested list. The channel items use 32929 to 32936, the range
    // ID_CHANNEL_FIRST to ID_CHANNEL_LAST, in the order of the keys 1 to 8. View must remain the
    // third entry, as it is fetched by index below.
    afx::MenuTemplate wave{
        IDR_WAVE_DOCUMENT,
        {
            M{0,
              u"&File",
              MF_POPUP,
              {M{0,
                 u"&New",
                 MF_POPUP,
                 {M{1000, u"Recording...\tCtrl+N"}, M{142, u"CD Project..."},
                  M{33014, u"Multitrack Session...\tCtrl+Shift+N"}}},
               M{ID_FILE_OPEN, u"&Open...\tCtrl+O"}, M{ID_FILE_CLOSE, u"&Close"}, M{ID_FILE_SAVE, u"&Save\tCtrl+S"},
               M{ID_FILE_SAVE_AS, u"Save &As..."}, M{}, M{ID_IMPORT_CD, u"Import Tracks from Audio CD...", MF_STRING, {}}, M{},
               M{ID_FILE_PRINT_SETUP, u"Print Set&up...", MF_STRING, {}}, M{},
               M{ID_FILE_MRU_FILE1, u"Recent File"}, M{}, M{ID_APP_EXIT, u"E&xit"}}},
            M{0, u"&Edit", MF_POPUP, EditItems()},
            M{0,
              u"&View",
              MF_POPUP,
              {M{ID_VIEW_ALL, u"View &All\tShift+A"}, M{ID_VIEW_SELECTION, u"View &Selected Region\tShift+S"},
               M{ID_VIEW_PREVIOUS, u"View &Previous\tShift+BkSp"}, M{ID_ZOOM_IN, u"Zoom &In\tShift+I"},
               M{ID_ZOOM_OUT, u"Zoom &Out\tShift+O"}, M{}, M{ID_MODE_SELECT, u"Se&lection Mode\tS"},
               M{ID_MODE_ZOOM, u"&Zoom Mode\tZ"}, M{ID_MODE_SCRUB, u"&Audio Scrubbing Mode\tA"}, M{}}},
            M{0,
              u"&Selection",
              MF_POPUP,
              {M{ID_SELECT_ALL, u"&All\tCtrl+A"}, M{ID_SELECT_PREVIOUS, u"&Previous\tCtrl+BkSp"},
               M{ID_SELECT_VIEW, u"&View"}, M{ID_EXPAND_ZERO, u"Expand to &Zero Crossings\tCtrl+E"},
               M{ID_DEFINE_SELECTION, u"&Define Numerically...\tCtrl+D"}, M{},
               M{0,
                 u"&Channels",
                 MF_POPUP,
                 {M{32929, u"Front left\t1"}, M{32930, u"Front right\t2"}, M{32931, u"Center\t3"},
                  M{32932, u"Low frequency effects\t4"}, M{32933, u"Back left\t5"}, M{32934, u"Back right\t6"},
                  M{32935, u"Auxilary left\t7"}, M{32936, u"Auxilary right\t8"}, M{},
                  M{ID_SELECT_ALL_CHANNELS_VIEW, u"Select All Channels"}}}}},
            M{0,
              u"&Transport",
              MF_POPUP,
              {M{ID_PLAY_FROM_CURSOR, u"&Play from Cursor\tSpace"}, M{ID_PLAY_ALL, u"Play All\tShift+Space"},
               M{ID_PLAY_LOOPED, u"Play Region Looped\tCtrl+Space"}, M{ID_STOP, u"&Stop\tSpace"},
               M{ID_PAUSE, u"Pa&use\tP"}, M{}, M{0, u"Mo&ve Cursor to", MF_POPUP, CursorItems()}}},
            M{0,
              u"&Markers",
              MF_POPUP,
              {M{ID_ADD_LABEL, u"Add La&bel\tL"}, M{ID_ADD_NAMED_LABEL, u"Add L&abel and Edit Title...\tShift+L"},
               M{ID_ADD_REGION, u"Add R&egion Marker\tR"},
               M{ID_ADD_NAMED_REGION, u"Add R&egion Marker and Edit Title...\tShift+R"},
               M{ID_ADD_LOOP, u"Add Sa&mpler Loop...\tO"}, M{},
               M{ID_CD_FROM_REGIONS, u"C&reate CD Project from Regions..."}}},
            M{0,
              u"Effe&cts",
              MF_POPUP,
              {M{1302, u"&Adjust Volume...\tCtrl+Shift+A"},
               M{1303, u"Draw Freehand Volume &Curve..."},
               M{1304, u"&Fades...\tCtrl+Shift+F"},
               M{1305, u"Ch&annel Mixer..."},
               M{},
               M{1500, u"D&ynamic Processor..."},
               M{32974, u"&Limiter..."},
               M{33002, u"M&ultiband Compressor..."},
               M{},
               M{1501, u"&Echo..."},
               M{1502, u"Re&verb..."},
               M{33080, u"C&onvolution Reverb..."},
               M{1503, u"&Flanger..."},
               M{1504, u"&Chorus..."},
               M{32997, u"&Modulator..."},
               M{33004, u"&Distortion..."},
               M{},
               M{1505, u"&Harmonizer..."},
               M{1506, u"&Transpose..."},
               M{1507, u"T&ime Stretch..."},
               M{},
               M{1605, u"&Equalizer..."},
               M{1607, u"High Frequency &Synthesis..."},
               M{32913, u"&Stereo Enhancer..."},
               M{32952, u"&Phono Filter..."},
               M{33079, u"&Signal Generator..."},
               M{},
               M{32950, u"Plug-In List"}}},
            M{0,
              u"&Process",
              MF_POPUP,
              {M{ID_NORMALIZE, u"&Normalize...\tCtrl+Shift+N"}, M{ID_REMOVE_DC_OFFSET, u"Remove &DC Offset"},
               M{ID_REVERSE, u"&Reverse"}, M{ID_INTERPOLATE, u"&Interpolate\tCtrl+I"}, M{},
               M{1407, u"&Convert Sample Format..."}}},
            M{0,
              u"&Analyze",
              MF_POPUP,
              {M{ID_NOISE_ANALYSIS, u"Noise &Analysis"}, M{ID_AUTO_NOISE_REDUCTION, u"A&utomatic Noise Reduction..."},
               M{}, M{ID_STATISTICS, u"&Statistics..."}}},
            M{0, u"&Tools", MF_POPUP, harmolith::ToolsMenuItems()},
            M{0,
              u"&Help",
              MF_POPUP,
              {M{ID_HELP_FINDER, u"&Help Topics\tF1"}, M{}, M{ID_APP_ABOUT, u"&About §APPNAME§..."}}},
        }};
    // The View menu goes on with the frame's items.
    std::vector<M>& view = wave.items[2].popup;
    // The View list above ends with a separator, which divides its own items from these. They must
    // be appended before AddMenu, because the template is moved away there.
    for (M& item : harmolith::FrameViewMenuItems())
        view.push_back(std::move(item));
    // After this move neither wave nor the reference view, which points into it, may be used.
    r.AddMenu(std::move(wave));
    std::vector<M> context = CursorItems();
    // The two popups come from the helper lists; the marker and editing commands are written out
    // and repeat the texts and key labels of the menu bar, so both places have to be kept in step.
    context = {M{0, u"Mo&ve Cursor to", MF_POPUP, CursorItems()},
               M{0, u"&Selection", MF_POPUP, SelectionItems()},
               M{},
               M{ID_ADD_LABEL, u"Add &Label\tL"},
               M{ID_ADD_REGION, u"Add &Region Marker\tR"},
               M{ID_ADD_NAMED_LABEL, u"Add L&abel and Edit Title...\tShift+L"},
               M{ID_ADD_NAMED_REGION, u"Add R&egion Marker and Edit Title...\tShift+R"},
               M{},
               M{ID_EDIT_CUT, u"Cu&t\tCtrl+X"},
               M{ID_EDIT_COPY, u"&Copy\tCtrl+C"},
               M{ID_EDIT_PASTE, u"&Paste\tCtrl+V"},
               M{ID_OVERWRITE_PASTE, u"&Overwrite Paste\tCtrl+Alt+V"},
               M{ID_MIX_PASTE, u"Mi&x Paste\tCtrl+Shift+V"},
               M{ID_DELETE, u"&Delete\tDel"},
               M{ID_CROP, u"Cr&op\tCtrl+Shift+C"},
               M{ID_INSERT_SILENCE, u"&Insert Silence...\tCtrl+Shift+S"}};
    // A context menu is shown from a popup, not from a menu bar, so the items sit one level down
    // under a single entry. Code that shows it takes submenu 0; the title "WaveContext" merely
    // names that entry.
    r.AddMenu(afx::MenuTemplate{IDR_WAVE_CONTEXT, {M{0, u"WaveContext", MF_POPUP, context}}});
    // With FVIRTKEY the modifiers have to match exactly, so one key can serve several commands: S
    // alone selects the mouse mode, Shift+S views the selection, Ctrl+S saves and Ctrl+Shift+S
    // inserts silence. A new entry must not repeat a combination. Some commands have a second,
    // older key, such as Ctrl+Insert for Copy and Alt+Backspace for Undo. VK_OEM_4 and VK_OEM_6
    // are the square brackets on a US keyboard. Key 5 gives ID_CHANNEL_FIRST + 4 = 32933, the
    // menu's "Back left".
    r.AddAccelerators(IDR_WAVE_DOCUMENT, {{FVIRTKEY | FCONTROL, 'Z', ID_EDIT_UNDO},
                                          {FVIRTKEY | FCONTROL, 'R', ID_RECORD},
                                          {FVIRTKEY | FCONTROL, 'Y', ID_EDIT_REDO},
                                          {FVIRTKEY | FCONTROL, 'X', ID_EDIT_CUT},
                                          {FVIRTKEY | FCONTROL, 'C', ID_EDIT_COPY},
                                          {FVIRTKEY | FCONTROL, 'V', ID_EDIT_PASTE},
                                          {FVIRTKEY | FCONTROL, VK_INSERT, ID_EDIT_COPY},
                                          {FVIRTKEY | FSHIFT, VK_DELETE, ID_EDIT_CUT},
                                          {FVIRTKEY | FSHIFT, VK_INSERT, ID_EDIT_PASTE},
                                          {FVIRTKEY | FALT, VK_BACK, ID_EDIT_UNDO},
                                          {FVIRTKEY | FALT | FSHIFT, VK_BACK, ID_EDIT_REDO},
                                          {FVIRTKEY, VK_DELETE, ID_DELETE},
                                          {FVIRTKEY | FCONTROL, 'S', ID_FILE_SAVE},
                                          {FVIRTKEY | FCONTROL, 'A', ID_SELECT_ALL},
                                          {FVIRTKEY | FCONTROL | FSHIFT, 'A', 1302},
                                          {FVIRTKEY | FCONTROL | FSHIFT, 'F', 1304},
                                          {FVIRTKEY | FCONTROL, 'D', ID_DEFINE_SELECTION},
                                          {FVIRTKEY | FCONTROL, 'M', ID_MUTE},
                                          {FVIRTKEY | FCONTROL | FSHIFT, 'V', ID_MIX_PASTE},
                                          {FVIRTKEY | FCONTROL | FALT, 'V', ID_OVERWRITE_PASTE},
                                          {FVIRTKEY | FCONTROL | FSHIFT, 'S', ID_INSERT_SILENCE},
                                          {FVIRTKEY | FCONTROL | FSHIFT, 'C', ID_CROP},
                                          {FVIRTKEY | FCONTROL | FSHIFT, 'N', ID_NORMALIZE},
                                          {FVIRTKEY | FCONTROL, 'I', ID_INTERPOLATE},
                                          {FVIRTKEY | FCONTROL, VK_BACK, ID_SELECT_PREVIOUS},
                                          {FVIRTKEY | FCONTROL, 'E', ID_EXPAND_ZERO},
                                          {FVIRTKEY, VK_SPACE, ID_PLAY_FROM_CURSOR},
                                          {FVIRTKEY | FSHIFT, VK_SPACE, ID_PLAY_ALL},
                                          {FVIRTKEY | FCONTROL, VK_SPACE, ID_PLAY_LOOPED},
                                          {FVIRTKEY, VK_HOME, ID_CURSOR_BEGIN},
                                          {FVIRTKEY, VK_END, ID_CURSOR_END},
                                          {FVIRTKEY, 'L', ID_ADD_LABEL},
                                          {FVIRTKEY, 'R', ID_ADD_REGION},
                                          {FVIRTKEY | FSHIFT, 'L', ID_ADD_NAMED_LABEL},
                                          {FVIRTKEY | FSHIFT, 'R', ID_ADD_NAMED_REGION},
                                          {FVIRTKEY, 'O', ID_ADD_LOOP},
                                          {FVIRTKEY, 'P', ID_PAUSE},
                                          {FVIRTKEY, VK_PRIOR, ID_CURSOR_SEL_BEGIN},
                                          {FVIRTKEY, VK_NEXT, ID_CURSOR_SEL_END},
                                          // Plus and Minus on the keypad, and the main block's
                                          // "+" (typed with or without Shift) and "-".
                                          {FVIRTKEY, VK_ADD, ID_NEXT_LABEL},
                                          {FVIRTKEY, VK_OEM_PLUS, ID_NEXT_LABEL},
                                          {FVIRTKEY | FSHIFT, VK_OEM_PLUS, ID_NEXT_LABEL},
                                          {FVIRTKEY, VK_SUBTRACT, ID_PREVIOUS_LABEL},
                                          {FVIRTKEY, VK_OEM_MINUS, ID_PREVIOUS_LABEL},
                                          {FVIRTKEY, VK_OEM_4, ID_SET_SEL_BEGIN},
                                          {FVIRTKEY, VK_OEM_6, ID_SET_SEL_END},
                                          {FVIRTKEY, '1', ID_CHANNEL_FIRST},
                                          {FVIRTKEY, '2', ID_CHANNEL_FIRST + 1},
                                          {FVIRTKEY, '3', ID_CHANNEL_FIRST + 2},
                                          {FVIRTKEY, '4', ID_CHANNEL_FIRST + 3},
                                          {FVIRTKEY, '5', ID_CHANNEL_FIRST + 4},
                                          {FVIRTKEY, '6', ID_CHANNEL_FIRST + 5},
                                          {FVIRTKEY, '7', ID_CHANNEL_FIRST + 6},
                                          {FVIRTKEY, '8', ID_CHANNEL_FIRST + 7},
                                          {FVIRTKEY, 'S', ID_MODE_SELECT},
                                          {FVIRTKEY, 'Z', ID_MODE_ZOOM},
                                          {FVIRTKEY, 'A', ID_MODE_SCRUB},
                                          {FVIRTKEY | FSHIFT, 'A', ID_VIEW_ALL},
                                          {FVIRTKEY | FSHIFT, 'S', ID_VIEW_SELECTION},
                                          {FVIRTKEY | FSHIFT, VK_BACK, ID_VIEW_PREVIOUS},
                                          {FVIRTKEY | FSHIFT, 'I', ID_ZOOM_IN},
                                          {FVIRTKEY | FSHIFT, 'O', ID_ZOOM_OUT},
                                          {FVIRTKEY, VK_ESCAPE, ID_CANCEL_TASK}});

    // Gives the modal dialogs a common frame and font. The position can stay at 0, 0 because
    // DS_CENTER centres the window. Sizes and item positions are dialog units, which scale with
    // the font, so another face or size would stretch every layout below. The zoom bar is built
    // without this helper since it is a child window with no caption.
    auto dialog = [](UINT id, const char16_t* caption, short cx, short cy, std::vector<afx::DialogItem> items) {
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
    };
    // Once this template is added, the test at the top of the function finds it and later calls
    // return. The edits accept any character, as times are typed with separators. Labels sit two
    // units below the top of their edit so that the text lines up. Cancel ends at 143 + 50 = 193,
    // which leaves a margin of 7 in the width of 200.
    r.AddDialog(dialog(IDD_SELECTION, u"Define Selection Numerically", 200, 84,
                       {{u"Static", 0, u"Begin:", 7, 9, 40, 8, SS_LEFT},
                        {u"Edit", IDC_SEL_BEGIN, u"", 50, 7, 90, 14, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP},
                        {u"Static", 0, u"End:", 7, 29, 40, 8, SS_LEFT},
                        {u"Edit", IDC_SEL_END, u"", 50, 27, 90, 14, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP},
                        {u"Static", 0, u"hour : min : sec : ms", 50, 45, 140, 8, SS_LEFT},
                        {u"Button", IDOK, u"OK", 88, 63, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
                        {u"Button", IDCANCEL, u"Cancel", 143, 63, 50, 14, BS_PUSHBUTTON | WS_TABSTOP}}));
    // The edit has no ES_NUMBER, because the length may have a fraction such as 0.5 seconds and
    // that style would refuse the decimal point.
    r.AddDialog(dialog(IDD_INSERT_SILENCE, u"Insert Silence", 180, 62,
                       {{u"Static", 0, u"Length in seconds:", 7, 9, 70, 8, SS_LEFT},
                        {u"Edit", IDC_SILENCE_LENGTH, u"", 80, 7, 60, 14, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP},
                        {u"Button", IDOK, u"OK", 68, 41, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
                        {u"Button", IDCANCEL, u"Cancel", 123, 41, 50, 14, BS_PUSHBUTTON | WS_TABSTOP}}));
    // The three lists are CBS_DROPDOWNLIST, so a value can only be picked, while the rate can be
    // typed in digits. A combo box's height includes its opened list, hence 80 or 100 units for a
    // control that looks one line high. Code that reads a choice by its index depends on the order
    // of the entries here.
    r.AddDialog(
        dialog(IDD_SAMPLE_FORMAT, u"Choose Sample Format", 230, 110,
               {{u"Static", 0, u"Presets:", 7, 9, 40, 8, SS_LEFT},
                {u"ComboBox",
                 IDC_FORMAT_PRESET,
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
                {u"Button", IDC_FORMAT_ADD, u"Add...", 174, 7, 50, 14, BS_PUSHBUTTON | WS_TABSTOP},
                {u"Button", IDC_FORMAT_REMOVE, u"Remove...", 174, 24, 50, 14, BS_PUSHBUTTON | WS_TABSTOP},
                {u"Edit", IDC_FORMAT_RATE, u"", 50, 30, 60, 14, ES_AUTOHSCROLL | ES_NUMBER | WS_BORDER | WS_TABSTOP},
                {u"Static", 0, u"samples per second", 114, 32, 60, 8, SS_LEFT},
                {u"ComboBox",
                 IDC_FORMAT_BITS,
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
                 IDC_FORMAT_CHANNELS,
                 u"",
                 50,
                 66,
                 120,
                 80,
                 CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP,
                 0,
                 false,
                 {u"Mono", u"Stereo", u"5.1 channel surround", u"7.1 channel surround"}},
                {u"Button", IDOK, u"OK", 118, 89, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
                {u"Button", IDCANCEL, u"Cancel", 173, 89, 50, 14, BS_PUSHBUTTON | WS_TABSTOP}}));
    // UDS_AUTOBUDDY ties a spin control to the control created just before it, so each spin must
    // directly follow its edit in the item list; anything put between them would become the buddy
    // instead. UDS_SETBUDDYINT writes the position into that edit, and UDS_ALIGNRIGHT places the
    // arrows at its right edge.
    const DWORD spin = UDS_AUTOBUDDY | UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS;
    // ES_NUMBER lets digits be typed but no minus sign, which suits a count, a percentage and a
    // tuning that only goes up from the note. It sets no upper limit.
    const DWORD number = ES_AUTOHSCROLL | ES_NUMBER | WS_BORDER | WS_TABSTOP;
    // WS_GROUP on the first radio button of a pair starts a new group, so the loop mode and the
    // crossfade kind switch independently. The order within a pair matches the values in
    // CAddLoopDlg: infinite is 0 and counted 1, constant amplitude is 0 and constant power 1.
    // Swapping two buttons would swap their meaning. The note list is empty in the template and
    // has to be filled at run time.
    r.AddDialog(
        dialog(IDD_ADD_LOOP, u"Add Sampler Loop", 240, 196,
               {{u"Button", 0, u"Loop", 7, 7, 226, 50, BS_GROUPBOX},
                {u"Button", IDC_LOOP_INFINITE, u"Infinite loop (sustain until key is released)", 14, 19, 210, 10,
                 BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP},
                {u"Button", IDC_LOOP_COUNTED, u"Define loop count:", 14, 36, 90, 10, BS_AUTORADIOBUTTON},
                {u"Edit", IDC_LOOP_COUNT, u"", 120, 34, 40, 14, number},
                {u"msctls_updown32", IDC_LOOP_COUNT_SPIN, u"", 160, 34, 10, 14, spin},
                {u"Button", 0, u"Crossfade", 7, 61, 226, 80, BS_GROUPBOX},
                {u"Button", IDC_LOOP_CROSSFADE, u"Enable Crossfading", 14, 73, 100, 10, BS_AUTOCHECKBOX | WS_TABSTOP},
                {u"Static", 0, u"Crossfade loop percentage:", 14, 90, 100, 8, SS_LEFT},
                {u"Edit", IDC_LOOP_CROSSFADE_PERCENT, u"", 120, 88, 40, 14, number},
                {u"msctls_updown32", IDC_LOOP_CROSSFADE_SPIN, u"", 160, 88, 10, 14, spin},
                {u"Button", IDC_LOOP_CONSTANT_AMPLITUDE, u"Constant amplitude crossfade", 14, 108, 150, 10,
                 BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP},
                {u"Button", IDC_LOOP_CONSTANT_POWER, u"Constant power crossfade", 14, 122, 150, 10, BS_AUTORADIOBUTTON},
                {u"Static", 0, u"Note in sample:", 7, 151, 100, 8, SS_LEFT},
                {u"ComboBox", IDC_LOOP_NOTE, u"", 120, 149, 50, 120, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP},
                {u"Static", 0, u"Fine tuning (up from note):", 7, 168, 110, 8, SS_LEFT},
                {u"Edit", IDC_LOOP_TUNE, u"", 120, 166, 40, 14, number},
                {u"msctls_updown32", IDC_LOOP_TUNE_SPIN, u"", 160, 166, 10, 14, spin},
                {u"Button", IDOK, u"OK", 183, 149, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
                {u"Button", IDCANCEL, u"Cancel", 183, 166, 50, 14, BS_PUSHBUTTON | WS_TABSTOP}}));
    // The vertical zoom bar's body: a child dialog without a frame.
    r.AddDialog(afx::DialogTemplate{IDD_ZOOM_BAR,
                                    u"",
                                    0,
                                    0,
                                    112,
                                    14,
                                    WS_CHILD | DS_CONTROL | DS_SETFONT,
                                    0,
                                    u"MS Shell Dlg",
                                    8,
                                    {{u"Static", 0, u"Vertical zoom:", 2, 3, 50, 8, SS_LEFT},
                                     {u"ComboBox",
                                      IDC_ZOOM_COMBO,
                                      u"",
                                      54,
                                      1,
                                      56,
                                      90,
                                      CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP,
                                      0,
                                      false,
                                      {u"100%", u"200%", u"500%", u"1000%", u"2000%", u"5000%"}}}});
    // One template serves both kinds of marker, as CAddAnchorDlg takes a flag for a region; the
    // caption given here is the one for a label. The item order is also the tab order, so the name
    // field comes first.
    r.AddDialog(dialog(IDD_ADD_ANCHOR, u"Add Label", 200, 52,
                       {{u"Static", 0, u"Name:", 7, 9, 30, 8, SS_LEFT},
                        {u"Edit", IDC_ANCHOR_NAME, u"", 40, 7, 153, 14, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP},
                        {u"Button", IDOK, u"OK", 88, 31, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
                        {u"Button", IDCANCEL, u"Cancel", 143, 31, 50, 14, BS_PUSHBUTTON | WS_TABSTOP}}));
}

} // namespace views
