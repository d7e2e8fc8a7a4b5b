// Each control hosted as a dialog hosts it, driven by messages and the mouse,
// its events recorded.
#include "Support.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <thread>
#include <tuple>
#include <cmath>
#include <cstring>

#include <QTest>
#include <QWidget>

#if HARMOLITH_CONTROLS_HTTP
#include "LoopbackHttpServer.h"
#endif
#include "afx/qtbridge.h"
#include "afx/resources.h"
#include "gdi/wingdi.h"

namespace {

using ctltest::Hosted;
using ctltest::Pump;
using ctltest::PumpUntil;
using ctltest::Recorder;

QImage Solid(int w, int h, QColor c)
{
    // Opaque single-colour pictures let a test identify one by reading any pixel, and let it count
    // the pixels drawn from it.
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(c);
    return img;
}

// Packs x into the low word and y into the high word, as the mouse messages carry client
// coordinates.
LPARAM At(int x, int y) { return MAKELPARAM(x, y); }

// SendMessageW returns only after the window procedure has run, so the callers check the recorded
// events straight after a click without pumping messages. The release carries no MK_LBUTTON,
// because the button is already up by then.
void Click(HWND w, int x, int y)
{
    SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, At(x, y));
    SendMessageW(w, WM_LBUTTONUP, 0, At(x, y));
}

// Renders the control through its Qt widget. This makes the control paint, so the graph tests also
// use it to provoke the draw event. A window without a widget gives a null image, which callers
// can test for.
QImage Grab(HWND w)
{
    QWidget* widget = afx::WidgetOf(w);
    return widget ? widget->grab().toImage() : QImage();
}

// ---------------------------------------------------------------- global object

TEST(Globals, PictureTableReadsBackTheStartUpSequence)
{
    CComPtr<IControlGlobals> g;
    ASSERT_EQ(CoCreateInstance(CLSID_Globals, nullptr, CLSCTX_INPROC_SERVER, IID_IControlGlobals,
                               reinterpret_cast<void**>(&g)),
              S_OK);
    // The editor's start-up: pictures by index, then two copies, the second of a
    // picture nobody set (it copies the built-in default).
    struct Set {
        LONG index;
        QColor colour;
    };
    // The indexes are deliberately out of numerical order, and each has its own colour, so a
    // picture stored under the wrong index shows up when it is read back.
    const Set sets[] = {{7, Qt::red}, {10, Qt::green}, {11, Qt::blue}, {9, Qt::yellow}, {8, Qt::cyan}};
    for (const Set& s : sets)
        EXPECT_EQ(g->SetPicture(s.index, 1, ctltest::BmpStream(Solid(8, 4, s.colour))), S_OK);
    // The target comes first and the source last: index 12 receives the red picture of index 7, as
    // the read of 12 below confirms.
    EXPECT_EQ(g->CopyPicture(12, 1, 7), S_OK);
    EXPECT_EQ(g->CopyPicture(13, 1, 2), S_OK);
    // Reads a table entry back through a fresh memory stream and decodes it. The lambda captures g
    // by reference, so it follows whichever object g holds at the time of the call.
    auto read = [&](LONG index) {
        CComPtr<IStream> s;
        CreateStreamOnHGlobal(nullptr, TRUE, &s);
        EXPECT_EQ(g->GetPicture(index, s), S_OK);
        return ctltest::StreamImage(s);
    };
    for (const Set& s : sets) {
        QImage img = read(s.index);
        ASSERT_EQ(img.size(), QSize(8, 4));
        EXPECT_EQ(img.pixelColor(3, 2).rgb(), s.colour.rgb());
    }
    EXPECT_EQ(read(12).pixelColor(0, 0).rgb(), QColor(Qt::red).rgb());
    EXPECT_EQ(read(13), read(2)) << "the copy of an unset picture is its default";
    EXPECT_FALSE(read(2).isNull());

    // Refused: outside the table, not a BMP, cut short, too large; the old picture stays.
    EXPECT_EQ(g->SetPicture(-1, 1, ctltest::BmpStream(Solid(2, 2, Qt::red))), E_INVALIDARG);
    // Index 32 is refused, so the table's last index can be at most 31.
    EXPECT_EQ(g->SetPicture(32, 1, ctltest::BmpStream(Solid(2, 2, Qt::red))), E_INVALIDARG);
    EXPECT_EQ(g->CopyPicture(40, 1, 7), E_INVALIDARG);
    EXPECT_EQ(g->SetPicture(7, 1, nullptr), E_POINTER);
    EXPECT_EQ(g->SetPicture(7, 1, ctltest::BytesStream("GIF89a....")), E_FAIL);
    std::string bmp = ctltest::StreamBytes(ctltest::BmpStream(Solid(8, 8, Qt::black)));
    // Forty bytes are less than the 14-byte file header and 40-byte info header of a BMP together,
    // so the data ends inside the headers.
    EXPECT_EQ(g->SetPicture(7, 1, ctltest::BytesStream(bmp.substr(0, 40))), E_FAIL);
    std::string huge = bmp;
    // The width of a BMP is a little-endian 32-bit number at offset 18, so the bytes 01 10 00 00
    // read as 0x1001, which is 4097. The rest of the file still describes an 8 by 8 picture.
    huge[18] = 0x01, huge[19] = 0x10, huge[20] = 0, huge[21] = 0; // width 4097
    EXPECT_EQ(g->SetPicture(7, 1, ctltest::BytesStream(huge)), E_FAIL);
    // Four bad calls were aimed at index 7 since it was set to red. Reading red proves that a
    // refused picture does not clear or half replace the old one.
    EXPECT_EQ(read(7).pixelColor(0, 0).rgb(), QColor(Qt::red).rgb());

    // The library stays loaded while the process relies on its pictures.
    g.Release();
    // A delay of 0 asks COM to unload unused libraries at once. If the library let itself go here,
    // the table would start afresh and index 10 would no longer read as green below.
    CoFreeUnusedLibrariesEx(0, 0);
    CComPtr<IControlGlobals> again;
    ASSERT_EQ(CoCreateInstance(CLSID_Globals, nullptr, CLSCTX_INPROC_SERVER, IID_IControlGlobals,
                               reinterpret_cast<void**>(&again)),
              S_OK);
    // The read lambda refers to g, so the new object has to be put there before the lambda is used
    // again.
    g = again;
    EXPECT_EQ(read(10).pixelColor(0, 0).rgb(), QColor(Qt::green).rgb());
}

// ---------------------------------------------------------------- image button

TEST(ImageButton, ShowsCaptionAndImageAndReportsClicks)
{
    Hosted h(CLSID_ImageButton, 90, 28, {u"Caption=Next", u"BackColor=#E8EEFF"});
    ASSERT_TRUE(h.unk);
    Recorder rec;
    ASSERT_EQ(rec.Connect(h.unk), S_OK);
    CComPtr<IImageButton> b = h.As<IImageButton>();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->SetImage(ctltest::BmpStream(Solid(16, 16, QColor(200, 0, 0)))), S_OK);
    Pump();
    QImage shot = Grab(h.Window());
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.pixelColor(1, 1).rgb(), QColor(0xE8, 0xEE, 0xFF).rgb()) << "its background colour";
    // Counts pixels of exactly the image's colour. 16 by 16 gives 256, so scaling, blending,
    // clipping or a second copy would all change the number.
    int red = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            red += shot.pixelColor(x, y).rgb() == QColor(200, 0, 0).rgb();
    EXPECT_EQ(red, 256) << "the image drawn once at its size";

    Click(h.Window(), 40, 14);
    ASSERT_EQ(rec.events.size(), 1u);
    EXPECT_EQ(rec.events[0].dispid, 1);
    // The click event carries no arguments. The host learns which button it was from the
    // connection it came through.
    EXPECT_TRUE(rec.events[0].types.empty());
    // A press that leaves the button before the release is no click.
    SendMessageW(h.Window(), WM_LBUTTONDOWN, MK_LBUTTON, At(40, 14));
    // x = 200 lies well past the width of 90 the button was hosted with, while y stays the same as
    // in the press.
    SendMessageW(h.Window(), WM_LBUTTONUP, 0, At(200, 14));
    EXPECT_EQ(rec.events.size(), 1u);
    // Disabled: nothing.
    b->SetEnabled(VARIANT_FALSE);
    Click(h.Window(), 40, 14);
    // The count is still 1 from the first click, so neither the abandoned press nor the disabled
    // click added an event.
    EXPECT_EQ(rec.events.size(), 1u);
    b->SetEnabled(VARIANT_TRUE);
    // Through the mouse as Qt delivers it.
    QTest::mouseClick(afx::WidgetOf(h.Window()), Qt::LeftButton, {}, QPoint(30, 10));
    EXPECT_EQ(rec.events.size(), 2u);

    // The pressed state is the host's to set (both interfaces), and raises nothing.
    CComPtr<IButtonState> st = h.As<IButtonState>();
    ASSERT_TRUE(st);
    EXPECT_EQ(st->SetState(VARIANT_TRUE), S_OK);
    // Set through IButtonState and read through IImageButton: both interfaces have to work on one
    // shared pressed state.
    VARIANT_BOOL pressed = 0;
    b->GetPressed(&pressed);
    EXPECT_EQ(pressed, VARIANT_TRUE);
    EXPECT_EQ(rec.events.size(), 2u);
    CComBSTR caption;
    st->GetCaption(&caption);
    EXPECT_EQ(std::u16string(caption.m_str), u"Next");

    // Bad images leave the old one.
    EXPECT_EQ(b->SetImage(ctltest::BytesStream("not an image")), E_FAIL);
    CComPtr<IStream> out;
    CreateStreamOnHGlobal(nullptr, TRUE, &out);
    EXPECT_EQ(b->GetImage(out), S_OK);
    // The size is still 16 by 16, that of the image set at the start, so the failed SetImage kept
    // the old image and GetImage can write it out.
    EXPECT_EQ(ctltest::StreamImage(out).size(), QSize(16, 16));
    EXPECT_EQ(st->GetState(nullptr), E_POINTER);
}

TEST(InitData, BadEntriesKeepDefaultsAndTheDialogOpens)
{
    // Only the caption is a usable entry. The others have an unknown key, a value that cannot be
    // parsed or a picture index outside the table. Each is passed over by itself, so the good
    // entry beside them still counts.
    Hosted h(CLSID_ImageButton, 80, 24,
             {u"Caption=Go", u"Colour=red", u"BackColor=blue", u"Enabled=perhaps", u"Picture=99", u"Caption2=x"});
    ASSERT_TRUE(h.unk) << "the control is made whatever its data says";
    CComPtr<IImageButton> b = h.As<IImageButton>();
    VARIANT_BOOL enabled = 0;
    b->GetEnabled(&enabled);
    // The text "perhaps" is neither true nor false, so the control stays enabled, which is its
    // default.
    EXPECT_EQ(enabled, VARIANT_TRUE);
    CComPtr<IButtonState> st = h.As<IButtonState>();
    CComBSTR caption;
    st->GetCaption(&caption);
    // Caption2 must not be taken for Caption: a match on the beginning of the key would have
    // replaced "Go" with "x".
    EXPECT_EQ(std::u16string(caption.m_str), u"Go");
}

// ---------------------------------------------------------------- news

struct FeedFile {
    std::string path;
    // Writes the text to a new temporary file that the object owns and removes when it is
    // destroyed. A test has to keep the object alive until the control has read the feed.
    explicit FeedFile(const std::string& text)
    {
        char name[] = "/tmp/harmolith-feed-XXXXXX";
        int fd = mkstemp(name);
        // mkstemp replaces the X characters in the buffer with the name it chose, so the path can
        // be copied only after the call.
        path = name;
        write(fd, text.data(), text.size());
        close(fd);
    }
    ~FeedFile() { unlink(path.c_str()); }
    CComBSTR Address() const { return CComBSTR(QString::fromStdString("file://" + path).toStdU16String().c_str()); }
};

// The first line identifies the format. Each later line is one item with four fields separated by
// tabs: kind, build number, title and address. The tests see the kind, build and address again in
// the click event, and the title through GetItemName.
const char kFeed[] = "HARMOLITH-FEED 1\n"
                     "Update\t2101\tVersion 2.1\thttps://example.invalid/update\n"
                     "News\t0\tWhat is new\thttps://example.invalid/news\n"
                     "Offer\t0\tSound pack\thttp://example.invalid/offer\n";

TEST(News, FillsFromAFeedFileAndReportsClicks)
{
    FeedFile file(kFeed);
    Hosted h(CLSID_News, 300, 20);
    Recorder rec;
    ASSERT_EQ(rec.Connect(h.unk), S_OK);
    CComPtr<INewsControl> n = h.As<INewsControl>();
    ASSERT_TRUE(n);
    // The build is set before the feed is asked for. The update in the feed has build 2101, which
    // is not above 2101, so it is left out and the loaded event reports 2 items instead of 3.
    n->SetBuildNumber(2101);
    ASSERT_EQ(n->SetFeedAddress(file.Address()), S_OK);
    // The fetch completes while messages are being pumped, so the test waits for the event and not
    // for a fixed time.
    ASSERT_TRUE(PumpUntil([&] { return !rec.events.empty(); }));
    ASSERT_EQ(rec.events.size(), 1u);
    EXPECT_EQ(rec.events[0].dispid, 2);
    ASSERT_EQ(rec.events[0].types, std::vector<VARTYPE>{VT_I2});
    EXPECT_EQ(rec.events[0].ints[0], 2) << "the update is not above our build";
    LONG count = 0;
    n->GetItemCount(&count);
    EXPECT_EQ(count, 2);
    CComBSTR name;
    // With the update hidden, the indexes count only visible items: 0 is the news line and 1 is
    // the offer. Index 2, tried below, is one past the end.
    ASSERT_EQ(n->GetItemName(1, &name), S_OK);
    EXPECT_EQ(std::u16string(name.m_str), u"Sound pack");
    name.Empty(); // an out parameter is handed over empty
    EXPECT_EQ(n->GetItemName(2, &name), E_INVALIDARG);
    EXPECT_EQ(n->ShowItem(1), S_OK);
    LONG current = -1;
    n->GetCurrentItem(&current);
    EXPECT_EQ(current, 1);
    Click(h.Window(), 100, 10);
    // One event from loading and one from the click: ShowItem raised none of its own.
    ASSERT_EQ(rec.events.size(), 2u);
    EXPECT_EQ(rec.events[1].dispid, 1);
    // The click reports address, kind and build number in that order. The host needs nothing else
    // from the control to act on it.
    EXPECT_EQ(rec.events[1].types, (std::vector<VARTYPE>{VT_BSTR, VT_BSTR, VT_I4}));
    EXPECT_EQ(rec.events[1].texts[0], u"http://example.invalid/offer");
    EXPECT_EQ(rec.events[1].texts[1], u"Offer");

    // An older client sees the update too, with its build.
    n->SetBuildNumber(2000);
    // The count changes at once, without another fetch, so the control must keep the hidden update
    // and apply the build number to the items it already has. The update then takes index 0, its
    // place in the feed.
    n->GetItemCount(&count);
    EXPECT_EQ(count, 3);
    n->ShowItem(0);
    Click(h.Window(), 100, 10);
    ASSERT_EQ(rec.events.size(), 3u);
    EXPECT_EQ(rec.events[2].texts[1], u"Update");
    EXPECT_EQ(rec.events[2].ints[0], 2101);
}

TEST(News, EmptyOrUnreachableFeedsRaiseNothing)
{
    FeedFile empty("HARMOLITH-FEED 1\n# nothing yet\n");
    FeedFile broken("<html>not a feed</html>");
    // The five cases are a valid feed without items, a file that is not a feed, a missing file, a
    // scheme that is not accepted and a path without a scheme.
    for (CComBSTR address : {empty.Address(), broken.Address(), CComBSTR(u"file:///nonexistent/feed"),
                             CComBSTR(u"ftp://example.invalid/feed"), CComBSTR(u"relative/path")}) {
        Hosted h(CLSID_News, 200, 20);
        Recorder rec;
        rec.Connect(h.unk);
        CComPtr<INewsControl> n = h.As<INewsControl>();
        // Even an unusable address returns S_OK. A failed load shows only in the missing event and
        // an item count of 0.
        EXPECT_EQ(n->SetFeedAddress(address), S_OK);
        Pump(150);
        EXPECT_TRUE(rec.events.empty());
        LONG count = -1;
        n->GetItemCount(&count);
        EXPECT_EQ(count, 0);
        Click(h.Window(), 50, 10);
        EXPECT_TRUE(rec.events.empty()) << "nothing to click";
    }
}

TEST(News, ClosingMidFetchAbandonsIt)
{
    FeedFile file(kFeed);
    // The recorder is declared outside the inner block so that it outlives the control. An event
    // arriving after the control is destroyed would then still be recorded.
    Recorder rec;
    {
        Hosted h(CLSID_News, 200, 20);
        rec.Connect(h.unk);
        CComPtr<INewsControl> n = h.As<INewsControl>();
        n->SetFeedAddress(file.Address());
        rec.Connect(h.unk);
    }
    // Messages are pumped only after the control is gone, which gives a fetch still under way the
    // chance to report if it had not been dropped.
    Pump(150);
    EXPECT_TRUE(rec.events.empty());
}

#if HARMOLITH_CONTROLS_HTTP
// The same feed over http on loopback fills the control; a missing page, an
// oversized feed and a server that never answers leave it empty and silent.
TEST(News, ReadsFeedsOverHttp)
{
    // The filler is 70 * 1024 = 71680 bytes on top of the 17-byte first line. The handler captures
    // this string by reference, so it is declared before the server and destroyed after it.
    std::string big = "HARMOLITH-FEED 1\n" + std::string(70 * 1024, '#');
    nettest::LoopbackHttpServer server(
        [&](const nettest::HttpRequest& r) {
            if (r.path == "/feed")
                return nettest::HttpResponse::Ok(kFeed);
            if (r.path == "/big")
                return nettest::HttpResponse::Ok(big);
            if (r.path == "/stall") {
                auto s = nettest::HttpResponse::Ok(kFeed);
                s.stallMs = 3000;
                return s;
            }
            return nettest::HttpResponse::Status(404, "Not Found");
        },
        16, 30000);
    {
        Hosted h(CLSID_News, 300, 20);
        Recorder rec;
        rec.Connect(h.unk);
        CComPtr<INewsControl> n = h.As<INewsControl>();
        // Build 2000 is below the update's 2101, so all three items of the feed are visible and
        // the loaded event carries 3.
        n->SetBuildNumber(2000);
        ASSERT_EQ(n->SetFeedAddress(CComBSTR(QString::fromStdString(server.Url("/feed")).toStdU16String().c_str())),
                  S_OK);
        ASSERT_TRUE(PumpUntil([&] { return !rec.events.empty(); }, 10000));
        EXPECT_EQ(rec.events[0].dispid, 2);
        EXPECT_EQ(rec.events[0].ints[0], 3);
    }
    for (const char* path : {"/missing", "/big"}) {
        Hosted h(CLSID_News, 300, 20);
        Recorder rec;
        rec.Connect(h.unk);
        CComPtr<INewsControl> n = h.As<INewsControl>();
        n->SetFeedAddress(CComBSTR(QString::fromStdString(server.Url(path)).toStdU16String().c_str()));
        Pump(800);
        EXPECT_TRUE(rec.events.empty()) << path;
        LONG count = -1;
        n->GetItemCount(&count);
        EXPECT_EQ(count, 0) << path;
    }
    // Closing the dialog while the server stalls abandons the fetch; nothing arrives later.
    Recorder late;
    {
        Hosted h(CLSID_News, 300, 20);
        late.Connect(h.unk);
        h.As<INewsControl>()->SetFeedAddress(
            CComBSTR(QString::fromStdString(server.Url("/stall")).toStdU16String().c_str()));
        // Gives the request time to reach the server, so the control is closed during a fetch that
        // is waiting for its answer.
        Pump(200);
    }
    // Pumps for longer than the server's stall of 3000, so an answer that was still being waited
    // for would have arrived before the check.
    Pump(3500);
    EXPECT_TRUE(late.events.empty());
}
#endif

// ---------------------------------------------------------------- every control in one dialog

namespace page {

constexpr UINT IDD_PAGE = 4100;
// The values run on from 201 to 213. The same number names the dialog item, the key of its
// recorder and the item recorded with its events.
enum : int {
    IDC_KNOB = 201,
    IDC_FADER,
    IDC_OPTION,
    IDC_SWITCH,
    IDC_TITLE,
    IDC_FRAME,
    IDC_GRAPH,
    IDC_SELECTOR,
    IDC_BUTTON,
    IDC_HEADER,
    IDC_GAUGE,
    IDC_RULER,
    IDC_SCALE,
};

// The template is built on first use and then shared by all pages. The tests below depend on its
// data: for example, the knob's range of -300 to 300, the graph's 2 to 4 points and the selector's
// five items. A change here usually needs a change in the expected values there.
const afx::DialogTemplate& Template()
{
    static const afx::DialogTemplate t{
        IDD_PAGE,
        u"Every control",
        0,
        0,
        400,
        260,
        WS_POPUP | WS_CAPTION | WS_VISIBLE,
        0,
        u"MS Shell Dlg",
        8,
        {
            {u"{EFFEB3F1-BD95-E8EA-146D-CC9B7DAA2797}",
             IDC_TITLE,
             u"",
             0,
             0,
             400,
             20,
             0,
             0,
             false,
             {u"Caption=Dynamics"}},
            {u"{A0DA6CDD-D8AE-C13C-3C95-DD989B09D480}",
             IDC_KNOB,
             u"",
             10,
             30,
             50,
             60,
             0,
             0,
             false,
             {u"Min=-300", u"Max=300", u"Unit=dB", u"Exponent=-1", u"Value=-155"}},
            {u"{F7499266-0951-71B8-7757-00A9379793CB}",
             IDC_FADER,
             u"",
             70,
             30,
             30,
             100,
             0,
             0,
             false,
             {u"Min=0", u"Max=1000", u"Unit=ms", u"Orientation=Vertical", u"Value=250"}},
            {u"{0167FEEE-776B-A4B6-020E-E9018A7BFDAB}",
             IDC_OPTION,
             u"",
             110,
             30,
             80,
             12,
             0,
             0,
             false,
             {u"Caption=Bypass", u"Style=Check"}},
            {u"{E3DB9B8C-4795-06AF-D03C-B301F343BF89}",
             IDC_SWITCH,
             u"",
             110,
             45,
             80,
             12,
             0,
             0,
             false,
             {u"Caption=Link"}},
            {u"{F7C3C8F4-C8A9-DB3B-6BBE-2920425C16FC}",
             IDC_FRAME,
             u"",
             200,
             25,
             190,
             110,
             0,
             0,
             false,
             {u"Caption=Curve"}},
            {u"{437380A3-1604-63D0-064F-B179B0D58430}",
             IDC_GRAPH,
             u"",
             205,
             35,
             180,
             95,
             0,
             0,
             false,
             {u"MinPoints=2", u"MaxPoints=4", u"Mode=4", u"BackColor=#243E5E"}},
            {u"{9408E12D-9AE4-F65D-18CA-1705D5D11FF6}",
             IDC_SELECTOR,
             u"",
             10,
             140,
             380,
             20,
             0,
             0,
             false,
             {u"Items=One|Two|Three|Four|Five"}},
            {u"{A089D280-57E0-1A91-64BD-3B5590496860}",
             IDC_BUTTON,
             u"",
             110,
             60,
             80,
             14,
             0,
             0,
             false,
             {u"Caption=Next"}},
            {u"{83555A8E-4131-42F8-8E06-0B4020D649E8}",
             IDC_HEADER,
             u"",
             110,
             80,
             80,
             12,
             0,
             0,
             false,
             {u"Caption=More"}},
            {u"{DF703BA5-F7C0-6393-B0E7-4147B6777C74}", IDC_GAUGE, u"", 110, 95, 10, 40, 0},
            {u"{480DB6B1-9691-EDB1-D401-1F3CD068AB2E}",
             IDC_RULER,
             u"",
             10,
             170,
             380,
             20,
             0,
             0,
             false,
             {u"TimeFormat=5"}},
            {u"{1BD689C5-A0FC-1A5C-9F42-6E4E5E32944C}",
             IDC_SCALE,
             u"",
             10,
             195,
             40,
             60,
             0,
             0,
             false,
             {u"Min=-60", u"Max=0", u"Unit=dB"}},
        }};
    return t;
}

// Builds the dialog from the template and connects a recorder to each control that accepts one.
// Events from all controls go into one list in the order they arrive. A test acts on a control,
// then calls Take and checks what came of that one step.
struct Page {
    HWND dlg = nullptr;
    std::map<int, std::unique_ptr<Recorder>> recorders;
    std::vector<ctltest::Event> events;
    Page()
    {
        // Each test constructs its own Page, but the resource is added only once per process: a
        // local static runs its initialiser on the first pass alone.
        static const bool added = [] {
            afx::Resources(AfxGetResourceHandle()).AddDialog(Template());
            return true;
        }();
        (void)added;
        dlg = CreateDialogIndirectParamW(AfxGetResourceHandle(), &Template(), nullptr, nullptr, 0);
        for (const afx::DialogItem& item : Template().items) {
            IUnknown* unk = afx::HostedControl(GetDlgItem(dlg, item.id));
            auto r = std::make_unique<Recorder>(item.id);
            if (unk && SUCCEEDED(r->Connect(unk))) {
                // The callback holds the address of this Page, so the Page has to stay where it
                // was built for as long as its recorders live. Only controls that connected get an
                // entry in the map.
                r->onEvent = [this](const ctltest::Event& e) { events.push_back(e); };
                recorders[item.id] = std::move(r);
            }
        }
    }
    ~Page()
    {
        // The recorders go first, while their controls still exist. Destroying the window first
        // would leave their callbacks in place during the teardown.
        recorders.clear();
        DestroyWindow(dlg);
    }
    // The dialog item is the host's window and the control's own window is its first child.
    // Messages have to go to the child. The result is null if no control was made, which is what
    // the template test checks.
    HWND Window(int id) const { return GetWindow(GetDlgItem(dlg, id), GW_CHILD); }
    // Asks the hosted control for an interface by its IID. The returned smart pointer owns the
    // reference, and it stays empty if the query stores nothing.
    template <class I> CComPtr<I> As(int id) const
    {
        CComPtr<I> p;
        afx::QueryHostedControl(dlg, id, __uuidof(I), reinterpret_cast<void**>(&p));
        return p;
    }
    // Hands over the events so far and leaves the list empty, so that each check sees only what
    // happened since the previous call.
    std::vector<ctltest::Event> Take()
    {
        std::vector<ctltest::Event> e;
        e.swap(events);
        return e;
    }
};

} // namespace page

TEST(Page, EveryControlIsMadeFromTheTemplateWithItsData)
{
    page::Page p;
    ASSERT_TRUE(p.dlg);
    for (const afx::DialogItem& item : page::Template().items)
        EXPECT_NE(p.Window(item.id), nullptr) << item.id;
    CComBSTR text;
    p.As<IKnobControl>(page::IDC_KNOB)->GetText(&text);
    // The value -155 with an exponent of -1 is -155 * 0.1 = -15.5, followed by the unit. All three
    // come from the template's initialisation strings.
    EXPECT_EQ(std::u16string(text.m_str), u"-15.5 dB");
    CComBSTR title;
    p.As<ITitleControl>(page::IDC_TITLE)->GetTitle(&title);
    EXPECT_EQ(std::u16string(title.m_str), u"Dynamics");
    LONG items = 0;
    p.As<ISelectorControl>(page::IDC_SELECTOR)->GetItemCount(&items);
    // The template gives the items as one string, One|Two|Three|Four|Five, which splits at the
    // bars into five.
    EXPECT_EQ(items, 5);
}

// Knob and fader: the user's steps clamp to the range and report the new value;
// a value set through the interface shows at once and raises nothing.
TEST(Page, ValueControlsClampAndReport)
{
    page::Page p;
    // The cases run in order on one page, and each starts from the value the previous one left.
    // From -155 the knob goes up 1 to -154, then up 10 to -144, then to 300. The wheel value of
    // -240 is two notches of 120, so it takes 300 down to 298. Reordering the rows changes the
    // expected numbers.
    struct Case {
        int id;
        UINT msg;
        WPARAM wp;
        LONG expected;
        bool event;
    };
    const Case cases[] = {
        {page::IDC_KNOB, WM_KEYDOWN, VK_UP, -154, true},
        {page::IDC_KNOB, WM_KEYDOWN, VK_PRIOR, -144, true},
        {page::IDC_KNOB, WM_KEYDOWN, VK_END, 300, true},
        {page::IDC_KNOB, WM_KEYDOWN, VK_UP, 300, false}, // at the top already
        {page::IDC_KNOB, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-240)), 298, true},
        {page::IDC_KNOB, WM_KEYDOWN, VK_HOME, -300, true},
        {page::IDC_KNOB, WM_KEYDOWN, VK_DOWN, -300, false},
        {page::IDC_FADER, WM_KEYDOWN, VK_NEXT, 240, true},
        {page::IDC_FADER, WM_KEYDOWN, VK_HOME, 0, true},
    };
    for (const Case& c : cases) {
        p.Take();
        SendMessageW(p.Window(c.id), c.msg, c.wp, 0);
        LONG v = 0;
        // The two controls have separate interfaces for the same kind of value, so the one to
        // query follows from the item.
        if (c.id == page::IDC_KNOB)
            p.As<IKnobControl>(c.id)->GetValue(&v);
        else
            p.As<IFaderControl>(c.id)->GetValue(&v);
        EXPECT_EQ(v, c.expected);
        auto e = p.Take();
        if (c.event) {
            ASSERT_EQ(e.size(), 1u);
            EXPECT_EQ(e[0].item, c.id);
            EXPECT_EQ(e[0].dispid, 1);
            EXPECT_EQ(e[0].types, std::vector<VARTYPE>{VT_I4});
            EXPECT_EQ(e[0].ints[0], c.expected);
        } else
            EXPECT_TRUE(e.empty());
    }
    // Dragging the fader's thumb to the top and beyond gives the maximum.
    HWND fader = p.Window(page::IDC_FADER);
    QWidget* w = afx::WidgetOf(fader);
    QTest::mousePress(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
    QTest::mouseMove(w, QPoint(w->width() / 2, -50));
    // MAKELPARAM keeps 16 bits of each coordinate, so -50 travels as 0xFFCE. The control has to
    // read it back as a signed number: taken as unsigned, it would be a position far below the
    // window and not above it.
    SendMessageW(fader, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(w->width() / 2, static_cast<WORD>(-50)));
    QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(w->width() / 2, -50));
    LONG v = 0;
    p.As<IFaderControl>(page::IDC_FADER)->GetValue(&v);
    EXPECT_EQ(v, 1000);
    auto e = p.Take();
    ASSERT_FALSE(e.empty());
    // The drag may raise several events on its way. Only the last one has to carry the final
    // value.
    EXPECT_EQ(e.back().ints[0], 1000);

    // Set through the interface: clamped, shown, silent.
    auto knob = p.As<IKnobControl>(page::IDC_KNOB);
    EXPECT_EQ(knob->SetValue(-155), S_OK);
    // A value out of range is not an error: the call succeeds and stores the limit, 300 in this
    // case. An exponent of 10, tried below, is refused instead.
    EXPECT_EQ(knob->SetValue(100000), S_OK);
    knob->GetValue(&v);
    EXPECT_EQ(v, 300);
    knob->SetValue(-155);
    CComBSTR text;
    knob->GetText(&text);
    EXPECT_EQ(std::u16string(text.m_str), u"-15.5 dB");
    EXPECT_TRUE(p.Take().empty());
    EXPECT_EQ(knob->SetExponent(10), E_INVALIDARG);
    EXPECT_EQ(knob->GetValue(nullptr), E_POINTER);
    // Slot 16 sets, slot 15 reads, as the page helpers call them.
    using SetFn = HRESULT(STDMETHODCALLTYPE*)(void*, LONG);
    using GetFn = HRESULT(STDMETHODCALLTYPE*)(void*, LONG*);
    auto fader2 = p.As<IFaderControl>(page::IDC_FADER);
    // A COM interface pointer points to the object's table of function pointers. The table belongs
    // to the interface that was queried, so slots 15 and 16 mean the value methods only on an
    // IFaderControl pointer. The object itself is passed as the first argument.
    void** vtbl = *reinterpret_cast<void***>(fader2.p);
    reinterpret_cast<SetFn>(vtbl[16])(fader2.p, 777);
    LONG got = 0;
    reinterpret_cast<GetFn>(vtbl[15])(fader2.p, &got);
    // 777 lies inside the fader's range of 0 to 1000, so clamping does not alter what is read
    // back.
    EXPECT_EQ(got, 777);
}

TEST(Page, ButtonsSwitchesHeadersAndSelector)
{
    page::Page p;
    // The option control reports the click and keeps its state.
    Click(p.Window(page::IDC_OPTION), 5, 5);
    auto e = p.Take();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].dispid, 1);
    EXPECT_TRUE(e[0].types.empty());
    // -1 is VARIANT_TRUE, the opposite of the expected result, so a GetState that wrote nothing
    // would be noticed. The state is still false after the click, because this control leaves it
    // to the host to change.
    VARIANT_BOOL state = -1;
    p.As<IButtonState>(page::IDC_OPTION)->GetState(&state);
    EXPECT_EQ(state, VARIANT_FALSE);
    // The switch and the header toggle themselves and say so.
    for (int id : {page::IDC_SWITCH, page::IDC_HEADER}) {
        Click(p.Window(id), 5, 5);
        Click(p.Window(id), 5, 5);
        e = p.Take();
        ASSERT_EQ(e.size(), 2u);
        EXPECT_EQ(e[0].types, std::vector<VARTYPE>{VT_BOOL});
        // Two clicks switch on and then off again, and each event carries the state after its
        // click. VARIANT_TRUE is -1, not 1, and the recorder keeps the number as it was sent.
        EXPECT_EQ(e[0].ints[0], VARIANT_TRUE);
        EXPECT_EQ(e[1].ints[0], VARIANT_FALSE);
        // Set through the interface: silent.
        p.As<IToggleControl>(id)->SetToggleState(VARIANT_TRUE);
        EXPECT_TRUE(p.Take().empty());
    }
    // Selector: item 3 gives the 16-bit 3; SelectItem raises nothing.
    HWND sel = p.Window(page::IDC_SELECTOR);
    RECT rc{};
    GetClientRect(sel, &rc);
    // With five equal items, item 3 starts at three fifths of the width, and a tenth more is its
    // middle. In a window 500 wide this is 300 + 50 = 350, inside the item's 300 to 400.
    Click(sel, rc.right * 3 / 5 + rc.right / 10, 8);
    e = p.Take();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].types, std::vector<VARTYPE>{VT_I2});
    EXPECT_EQ(e[0].ints[0], 3);
    auto selector = p.As<ISelectorControl>(page::IDC_SELECTOR);
    EXPECT_EQ(selector->SelectItem(1), S_OK);
    // Index 5 is one past the last item. The selection read afterwards is still 1, so a refused
    // index changes nothing.
    EXPECT_EQ(selector->SelectItem(5), E_INVALIDARG);
    LONG selected = -1;
    selector->GetSelectedItem(&selected);
    EXPECT_EQ(selected, 1);
    EXPECT_TRUE(p.Take().empty());
    // The title's help mark clicks; the rest of the banner does not.
    HWND title = p.Window(page::IDC_TITLE);
    GetClientRect(title, &rc);
    Click(title, 20, rc.bottom / 2);
    EXPECT_TRUE(p.Take().empty());
    // The mark sits at the right edge, so the click is placed 12 pixels from it. It depends on the
    // window's real width, which GetClientRect has just supplied.
    Click(title, rc.right - 12, rc.bottom / 2);
    e = p.Take();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].item, page::IDC_TITLE);
    // The caption through slot 8, as the page base sets it.
    auto caption = p.As<ICaptionControl>(page::IDC_TITLE);
    using CaptionFn = HRESULT(STDMETHODCALLTYPE*)(void*, BSTR);
    CComBSTR text(u"Reverb");
    // Writes through the caption interface's table and reads back through the title interface, so
    // both have to share one text.
    reinterpret_cast<CaptionFn>((*reinterpret_cast<void***>(caption.p))[8])(caption.p, text);
    CComBSTR back;
    p.As<ITitleControl>(page::IDC_TITLE)->GetTitle(&back);
    EXPECT_EQ(std::u16string(back.m_str), u"Reverb");
}

// The graph in editing mode: points of kinds 1, 3 and 5 dragged, inserted and
// deleted at and beyond the limits (2 to 4 points here); the draw event comes
// after the control's own drawing with the plot rectangle.
TEST(Page, GraphEditsWithinItsLimits)
{
    page::Page p;
    auto g = p.As<IGraphControl>(page::IDC_GRAPH);
    ASSERT_EQ(g->AddPoint(0, 0, 5), S_OK);
    ASSERT_EQ(g->AddPoint(0.5f, 0.5f, 3), S_OK);
    ASSERT_EQ(g->AddPoint(1, 1, 5), S_OK);
    EXPECT_EQ(g->AddPoint(std::nanf(""), 0.5f, 1), E_INVALIDARG);
    // Both refused points leave the graph with the three added above, and the indexes used below
    // count on that.
    EXPECT_EQ(g->AddPoint(0.5f, 0.5f, 2), E_INVALIDARG) << "no such kind";
    LONG l, t, r, b;
    g->GetPlotRect(&l, &t, &r, &b);
    HWND w = p.Window(page::IDC_GRAPH);
    // Turns graph coordinates from 0 to 1 into a mouse position. The right and bottom edges lie
    // just outside the plot, hence the - 1, and y is turned over because pixels count downwards.
    // With l = 10 and r = 110, x = 0.5 gives 10 + 49.5 + 0.5 = 60 and x = 1 gives pixel 109.
    auto px = [&](float x, float y) {
        return MAKELPARAM(static_cast<int>(l + x * (r - l - 1) + 0.5f),
                          static_cast<int>(b - 1 - y * (b - t - 1) + 0.5f));
    };
    p.Take();
    // Drag the horizontal-only point up and right: only x changes (and stays between its neighbours).
    SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, px(0.5f, 0.5f));
    SendMessageW(w, WM_MOUSEMOVE, MK_LBUTTON, px(0.7f, 0.9f));
    SendMessageW(w, WM_LBUTTONUP, 0, px(0.7f, 0.9f));
    auto e = p.Take();
    // The press reports the grabbed point by index with event 4, and the single move reports the
    // index and new position with event 1. The release adds nothing.
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].dispid, 4);
    EXPECT_EQ(e[0].ints[0], 1);
    EXPECT_EQ(e[1].dispid, 1);
    EXPECT_EQ(e[1].types, (std::vector<VARTYPE>{VT_I2, VT_R4, VT_R4}));
    // The position comes from a whole pixel, so it can be slightly off 0.7. The y value was not
    // touched by the drag and is compared without that allowance.
    EXPECT_NEAR(e[1].reals[0], 0.7, 0.02);
    EXPECT_FLOAT_EQ(static_cast<float>(e[1].reals[1]), 0.5f);
    // An end point (kind 5) moves only vertically.
    SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, px(1, 1));
    SendMessageW(w, WM_MOUSEMOVE, MK_LBUTTON, px(0.6f, 0.25f));
    SendMessageW(w, WM_LBUTTONUP, 0, px(0.6f, 0.25f));
    FLOAT x = 0, y = 0;
    LONG kind = 0;
    g->GetPoint(2, &x, &y, &kind);
    // The mouse went to x = 0.6, but the point's x is still exactly 1, so only the vertical part
    // of the drag was applied.
    EXPECT_EQ(x, 1.0f);
    EXPECT_NEAR(y, 0.25, 0.02);
    EXPECT_EQ(kind, 5);
    p.Take();
    // Insert up to the limit of 4: a new free point in x order, then no more.
    SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, px(0.3f, 0.8f));
    SendMessageW(w, WM_LBUTTONUP, 0, px(0.3f, 0.8f));
    e = p.Take();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].dispid, 3);
    // The new point at x = 0.3 falls between the end point at 0 and the one dragged to about 0.7,
    // so it takes index 1 and moves the later points up by one.
    EXPECT_EQ(e[0].ints[0], 1);
    LONG count = 0;
    g->GetPointCount(&count);
    EXPECT_EQ(count, 4);
    SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, px(0.9f, 0.1f));
    SendMessageW(w, WM_LBUTTONUP, 0, px(0.9f, 0.1f));
    EXPECT_TRUE(p.Take().empty()) << "beyond the maximum";
    // Delete down to the minimum of 2; end points never go.
    SendMessageW(w, WM_RBUTTONDOWN, 0, px(0.3f, 0.8f));
    e = p.Take();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].dispid, 2);
    EXPECT_EQ(e[0].ints[0], 1);
    SendMessageW(w, WM_RBUTTONDOWN, 0, px(0, 0));
    EXPECT_TRUE(p.Take().empty()) << "an end point";
    // The earlier drag left this point near 0.7 and not exactly on it. Its real position is read
    // first so that the right click hits it.
    g->GetPoint(1, &x, &y, &kind);
    SendMessageW(w, WM_RBUTTONDOWN, 0, px(x, y));
    SendMessageW(w, WM_RBUTTONDOWN, 0, px(0, 0));
    g->GetPointCount(&count);
    // After the first deletion three points were left, and the right click on the middle one took
    // that to 2. The last right click, on an end point, removed nothing.
    EXPECT_EQ(count, 2);
    for (const auto& ev : p.Take())
        EXPECT_LT(ev.ints.empty() ? 0 : ev.ints[0], 3);
    EXPECT_EQ(g->GetPoint(5, &x, &y, &kind), E_INVALIDARG);
    EXPECT_EQ(g->GetPoint(0, nullptr, &y, &kind), E_POINTER);
    // The draw event: a DC id and the plot rectangle, after the control drew.
    p.Take();
    QImage shot = Grab(w);
    e = p.Take();
    ASSERT_FALSE(e.empty());
    EXPECT_EQ(e.back().dispid, 5);
    EXPECT_EQ(e.back().types, (std::vector<VARTYPE>{VT_I4, VT_I2, VT_I2, VT_I2, VT_I2}));
    // After the DC id the event carries left, top, right and bottom, so index 1 is l and index 4
    // is b, the same values GetPlotRect returned.
    EXPECT_EQ(e.back().ints[1], l);
    EXPECT_EQ(e.back().ints[4], b);
    // The two remaining points are at y = 0 and about 0.25, so a pixel near the plot's top right
    // corner shows plain background.
    EXPECT_EQ(shot.pixelColor(r - 10, t + 10).rgb(), QColor(0x24, 0x3E, 0x5E).rgb()) << "its background colour";
}

// Points of kind 0 make a curve the graph draws itself: a line through them in the curve
// colour, which the mouse neither moves nor deletes, even in editing mode.
TEST(Page, GraphDrawsItsShownCurveAndKeepsItsPoints)
{
    page::Page p;
    auto g = p.As<IGraphControl>(page::IDC_GRAPH);
    // The three points lie on the diagonal, so any x between 0 and 1 has a known y on the line to
    // test against.
    for (float x : {0.0f, 0.5f, 1.0f})
        ASSERT_EQ(g->AddPoint(x, x, 0), S_OK);
    LONG l, t, r, b;
    g->GetPlotRect(&l, &t, &r, &b);
    HWND w = p.Window(page::IDC_GRAPH);
    auto at = [&](float x, float y) {
        return QPoint(static_cast<int>(l + std::lround(x * (r - l - 1))), static_cast<int>(b - 1 - std::lround(y * (b - t - 1))));
    };
    QImage shot = Grab(w);
    // Looks at the pixel and its eight neighbours, since the drawn line may fall one pixel beside
    // the computed position. The point at (0.25, 0.75) is far enough from the diagonal for that
    // tolerance not to matter.
    auto curveNear = [&](QPoint c) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (shot.pixelColor(c + QPoint(dx, dy)).rgb() == QColor(248, 236, 156).rgb())
                    return true;
        return false;
    };
    EXPECT_TRUE(curveNear(at(0.25f, 0.25f))) << "on the line";
    EXPECT_TRUE(curveNear(at(0.75f, 0.75f))) << "on the line";
    EXPECT_FALSE(curveNear(at(0.25f, 0.75f))) << "off the line";
    const QPoint p1 = at(0.5f, 0.5f);
    SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(p1.x(), p1.y()));
    SendMessageW(w, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(p1.x() + 20, p1.y() + 20));
    SendMessageW(w, WM_LBUTTONUP, 0, MAKELPARAM(p1.x() + 20, p1.y() + 20));
    SendMessageW(w, WM_RBUTTONDOWN, 0, MAKELPARAM(p1.x(), p1.y()));
    LONG count = 0;
    g->GetPointCount(&count);
    EXPECT_EQ(count, 3);
    FLOAT x = 0, y = 0;
    LONG kind = -1;
    g->GetPoint(1, &x, &y, &kind);
    // Exact comparison is right here: a point that had been dragged would have been recomputed
    // from a pixel, while an untouched one still holds the value it was given.
    EXPECT_EQ(x, 0.5f);
    EXPECT_EQ(y, 0.5f);
    EXPECT_EQ(kind, 0);
}

// The page draws its curve with GDI on the DC it is handed, clipped to the plot.
TEST(Page, GraphDrawEventDrawsThroughTheGivenDc)
{
    page::Page p;
    LONG l, t, r, b;
    p.As<IGraphControl>(page::IDC_GRAPH)->GetPlotRect(&l, &t, &r, &b);
    Recorder& rec = *p.recorders[page::IDC_GRAPH];
    // Replaces the page's own callback on this recorder, so the graph's events no longer reach the
    // page's event list in this test.
    rec.onEvent = [&](const ctltest::Event& e) {
        if (e.dispid != 5)
            return;
        // The event carries the DC as a 32-bit number, which is widened to pointer size before it
        // becomes a handle again.
        HDC dc = reinterpret_cast<HDC>(static_cast<intptr_t>(e.ints[0]));
        HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
        RECT all{0, 0, 2000, 2000}; // the clip keeps it inside the plot
        FillRect(dc, &all, red);
        DeleteObject(red);
    };
    QImage shot = Grab(p.Window(page::IDC_GRAPH));
    // The middle of the plot is red although the control had painted it before, so the event's
    // drawing lands on top. Pixel (1, 1), outside the plot, is not red although the filled
    // rectangle covers it.
    EXPECT_EQ(shot.pixelColor((l + r) / 2, (t + b) / 2).rgb(), QColor(255, 0, 0).rgb());
    EXPECT_NE(shot.pixelColor(1, 1).rgb(), QColor(255, 0, 0).rgb());
}

// Ruler labels over the six time-string modes, and beats; the scale in dB and
// linear, vertical and horizontal, per channel.
TEST(Page, RulerAndScaleLabels)
{
    page::Page p;
    auto ruler = p.As<IRulerControl>(page::IDC_RULER);
    ruler->SetSampleRate(44100);
    ruler->SetRangeBegin(0);
    // Positions are given in samples: 44100 * 10 is ten seconds. In the time formats the labels
    // are then 2 seconds apart, while format 4 counts samples and steps by 100 000.
    ruler->SetRangeEnd(44100 * 10);
    struct Case {
        LONG mode;
        const char16_t* first;
        const char16_t* second;
    };
    const Case cases[] = {
        {0, u"00:00:00:000", u"00:00:02:000"},
        {1, u"0m 00s:000", u"0m 02s:000"},
        {3, u"00:00:00:00", u"00:00:02:00"},
        {4, u"0", u"100 000"},
        {5, u"0 ms", u"2000 ms"},
    };
    // The control returns its labels as one string, a line for each, with the text after a tab.
    // For the line "p\t0 ms\n" the tab is at 1 and the newline at 6, so the four characters from 2
    // are taken: "0 ms". The loop relies on every line, including the last, ending in a newline.
    auto labels = [&] {
        CComBSTR all;
        ruler->GetLabels(&all);
        std::vector<std::u16string> texts;
        std::u16string s(all.m_str ? all.m_str : u"");
        for (std::size_t pos = 0; pos < s.size();) {
            std::size_t tab = s.find(u'\t', pos), nl = s.find(u'\n', pos);
            texts.push_back(s.substr(tab + 1, nl - tab - 1));
            pos = nl + 1;
        }
        return texts;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ruler->SetTimeFormat(c.mode);
        auto t = labels();
        ASSERT_GE(t.size(), 2u);
        EXPECT_EQ(t[0], c.first);
        EXPECT_EQ(t[1], c.second);
    }
    // Beats: 120 bpm in 4/4 at 44.1 kHz, labelled by bar.
    ruler->SetTimeFormat(2);
    ruler->SetBeatsPerBar(4);
    // One beat at 120 per minute lasts half a second, which is 22050 samples at 44100 per second.
    ruler->SetSamplesPerBeat(22050);
    auto t = labels();
    ASSERT_GE(t.size(), 2u);
    // Bars are counted from 1, so the label at sample 0 starts with bar 1 although the range
    // begins at 0.
    EXPECT_EQ(t[0].substr(0, 2), u"1:");
    EXPECT_EQ(ruler->SetTimeFormat(9), E_INVALIDARG);

    auto scale = p.As<IScaleControl>(page::IDC_SCALE);
    auto scaleLabels = [&] {
        CComBSTR all;
        scale->GetLabels(&all);
        return std::u16string(all.m_str ? all.m_str : u"");
    };
    std::u16string lin = scaleLabels();
    EXPECT_NE(lin.find(u"-60 dB"), std::u16string::npos) << QString::fromStdU16String(lin).toStdString();
    EXPECT_NE(lin.find(u"0 dB"), std::u16string::npos);
    // The view's decibel axis: per cent of full scale, 0 dB at the ends, -inf in the middle, per channel.
    scale->SetMinimum(-100);
    scale->SetMaximum(100);
    scale->SetDecibelAxis(VARIANT_TRUE);
    std::u16string db = scaleLabels();
    EXPECT_NE(db.find(u"-\u221E"), std::u16string::npos);
    // The label is matched together with its tab and newline, so -30 or -3.5 would not count as
    // -3. On this axis -3 dB lies at about 71 per cent of full scale.
    EXPECT_NE(db.find(u"\t-3\n"), std::u16string::npos) << QString::fromStdU16String(db).toStdString();
    scale->SetChannelCount(2);
    db = scaleLabels();
    // Each label line begins with its channel number and a tab. Channels count from 0, so the
    // second channel's lines start with 1.
    EXPECT_EQ(db.substr(0, 2), u"0\t");
    EXPECT_NE(db.find(u"\n1\t"), std::u16string::npos) << "the second channel's axis";
}

TEST(BarGauge, TakesValuesFromAnyThread)
{
    Hosted h(CLSID_BarGauge, 20, 100);
    CComPtr<IBarGauge> g = h.As<IBarGauge>();
    std::vector<std::thread> workers;
    // Four threads each set both values 2000 times while this thread keeps painting the gauge.
    // They share the interface pointer by reference, so they must be joined before it goes out of
    // scope. The first value stays between -300 and -1 and the second between -99 and 0.
    for (int k = 0; k < 4; ++k)
        workers.emplace_back([&, k] {
            for (int i = 0; i < 2000; ++i) {
                g->SetFirstValue(-300 + (i + k) % 300);
                g->SetSecondValue(-(i % 100));
            }
        });
    for (int i = 0; i < 20; ++i)
        Grab(h.Window());
    // Only after all workers have ended are the values set below the last ones written, so the
    // final check has a definite result.
    for (auto& w : workers)
        w.join();
    g->SetFirstValue(-200);
    g->SetSecondValue(-100);
    Pump();
    LONG a = 0, b = 0;
    g->GetValues(&a, &b);
    EXPECT_EQ(a, -200);
    EXPECT_EQ(b, -100);
    // Equal ends leave a range with no length, which cannot be used to scale a bar.
    EXPECT_EQ(g->SetRange(5, 5), E_INVALIDARG);
}

} // namespace

namespace {

// ---------------------------------------------------------------- screenshot of every control

INT_PTR CALLBACK ShowcaseProc(HWND dlg, UINT msg, WPARAM wp, LPARAM)
{
    if (msg == WM_ERASEBKGND) {
        RECT rc{};
        GetClientRect(dlg, &rc);
        HBRUSH b = CreateSolidBrush(RGB(36, 93, 157));
        FillRect(reinterpret_cast<HDC>(wp), &rc, b);
        DeleteObject(b);
        return TRUE;
    }
    return FALSE;
}

// Lays out one example or more of each control for the picture. The test below finds the items it
// feeds by their numbers, such as 321 for the graph and 350 to 353 for the analyzers. Moving or
// changing an item alters the picture that is compared with the stored one.
const afx::DialogTemplate& ShowcaseTemplate()
{
    static const afx::DialogTemplate t{
        4200,
        u"Controls",
        0,
        0,
        420,
        300,
        WS_POPUP | WS_VISIBLE,
        0,
        u"MS Shell Dlg",
        8,
        {
            {u"{EFFEB3F1-BD95-E8EA-146D-CC9B7DAA2797}",
             247,
             u"",
             0,
             0,
             420,
             18,
             0,
             0,
             false,
             {u"Caption=Every control of the library"}},
            {u"{F7C3C8F4-C8A9-DB3B-6BBE-2920425C16FC}", 300, u"", 6, 22, 130, 108, 0, 0, false, {u"Caption=Values"}},
            {u"{A0DA6CDD-D8AE-C13C-3C95-DD989B09D480}",
             301,
             u"",
             12,
             34,
             40,
             46,
             0,
             0,
             false,
             {u"Min=-300", u"Max=300", u"Unit=dB", u"Exponent=-1", u"Value=-155"}},
            {u"{A0DA6CDD-D8AE-C13C-3C95-DD989B09D480}",
             302,
             u"",
             56,
             34,
             40,
             46,
             0,
             0,
             false,
             {u"Min=0", u"Max=100", u"Unit=%", u"Value=70"}},
            {u"{F7499266-0951-71B8-7757-00A9379793CB}",
             303,
             u"",
             100,
             32,
             30,
             92,
             0,
             0,
             false,
             {u"Min=0", u"Max=1000", u"Unit=ms", u"Value=250"}},
            {u"{F7499266-0951-71B8-7757-00A9379793CB}",
             304,
             u"",
             10,
             86,
             88,
             30,
             0,
             0,
             false,
             {u"Min=-100", u"Max=100", u"Orientation=Horizontal", u"Value=40"}},
            {u"{F7C3C8F4-C8A9-DB3B-6BBE-2920425C16FC}",
             310,
             u"",
             142,
             22,
             120,
             108,
             0,
             0,
             false,
             {u"Caption=Switches"}},
            {u"{0167FEEE-776B-A4B6-020E-E9018A7BFDAB}",
             311,
             u"",
             150,
             36,
             100,
             11,
             0,
             0,
             false,
             {u"Caption=Check box", u"Style=Check", u"Checked=1"}},
            {u"{0167FEEE-776B-A4B6-020E-E9018A7BFDAB}",
             312,
             u"",
             150,
             50,
             100,
             11,
             0,
             0,
             false,
             {u"Caption=Option", u"Style=Option", u"Checked=1"}},
            {u"{E3DB9B8C-4795-06AF-D03C-B301F343BF89}",
             313,
             u"",
             150,
             64,
             100,
             11,
             0,
             0,
             false,
             {u"Caption=Switch", u"On=1"}},
            {u"{A089D280-57E0-1A91-64BD-3B5590496860}",
             314,
             u"",
             150,
             80,
             70,
             16,
             0,
             0,
             false,
             {u"Caption=Next", u"Picture=7", u"BackColor=#E8EEFF"}},
            {u"{83555A8E-4131-42F8-8E06-0B4020D649E8}",
             315,
             u"",
             150,
             102,
             100,
             12,
             0,
             0,
             false,
             {u"Caption=Toggle header", u"Open=1", u"ForeColor=#FFFFFF"}},
            {u"{DF703BA5-F7C0-6393-B0E7-4147B6777C74}", 316, u"", 250, 34, 8, 90, 0, 0, false},
            {u"{F7C3C8F4-C8A9-DB3B-6BBE-2920425C16FC}", 320, u"", 268, 22, 146, 108, 0, 0, false, {u"Caption=Curve"}},
            {u"{437380A3-1604-63D0-064F-B179B0D58430}",
             321,
             u"",
             274,
             34,
             134,
             90,
             0,
             0,
             false,
             {u"Mode=4", u"BackColor=#1C3552"}},
            {u"{9408E12D-9AE4-F65D-18CA-1705D5D11FF6}",
             330,
             u"",
             6,
             134,
             408,
             18,
             0,
             0,
             false,
             {u"Items=Import|Restoration|Output", u"BackColor=#E8EEFF"}},
            {u"{480DB6B1-9691-EDB1-D401-1F3CD068AB2E}",
             340,
             u"",
             40,
             156,
             374,
             18,
             0,
             0,
             false,
             {u"BackColor=#E8EEFF", u"TimeFormat=0"}},
            {u"{1BD689C5-A0FC-1A5C-9F42-6E4E5E32944C}",
             341,
             u"",
             6,
             156,
             30,
             80,
             0,
             0,
             false,
             {u"Min=-60", u"Max=0", u"Unit=dB", u"BackColor=#E8EEFF"}},
            {u"{3C3DAECD-C1C0-A703-BE1B-64072B36ABD7}", 350, u"", 40, 178, 20, 58, 0, 0, false},
            {u"{E7E086B2-7DF7-7DB4-7DF0-B4EEF733B128}", 351, u"", 64, 178, 170, 58, 0, 0, false},
            {u"{D0B089B9-D773-2B27-4B91-1A993AC49C8A}", 352, u"", 238, 178, 80, 16, 0, 0, false},
            {u"{D6DE02B3-0D8E-5BF9-17BD-A4DA225B36A7}", 353, u"", 238, 198, 176, 38, 0, 0, false},
            {u"{6F86F719-8933-5F53-8E6C-A1969DBA8D6C}", 360, u"", 6, 244, 408, 14, 0, 0, false, {u"BackColor=#E8EEFF"}},
        }};
    return t;
}

TEST(Screens, EveryControlOnAPage)
{
    FeedFile feed("HARMOLITH-FEED 1\nNews\t0\tA new sound pack of vintage tape loops\thttps://example.invalid/pack\n");
    HWND dlg = CreateDialogIndirectParamW(AfxGetResourceHandle(), &ShowcaseTemplate(), nullptr, &ShowcaseProc, 0);
    ASSERT_TRUE(dlg);
    // Returns a pointer to the interface named by iid, typed as IUnknown only to give the lambda
    // one return type. The caller casts it to that same interface and takes it with Attach,
    // because the query has already added the reference. An ordinary assignment would add a second
    // one that nobody releases.
    auto as = [&](int id, REFIID iid) {
        void* p = nullptr;
        afx::QueryHostedControl(dlg, id, iid, &p);
        return static_cast<IUnknown*>(p);
    };
    // The curve: a page draws it on the DC of event 5, through its points.
    CComPtr<IGraphControl> graph;
    graph.Attach(static_cast<IGraphControl*>(as(321, IID_IGraphControl)));
    for (auto [x, y, k] : {std::tuple{0.f, 0.f, 5L}, {0.3f, 0.3f, 1L}, {0.6f, 0.75f, 1L}, {1.f, 0.85f, 5L}})
        graph->AddPoint(x, y, k);
    for (float g : {0.25f, 0.5f, 0.75f}) {
        graph->AddGridLine(g, 1);
        graph->AddGridLine(g, 0);
    }
    Recorder curve;
    curve.Connect(graph);
    // Joins the graph's points with a line whenever the control paints. It uses the graph pointer
    // and other locals of this test, so it is disconnected before they go.
    curve.onEvent = [&](const ctltest::Event& e) {
        if (e.dispid != 5)
            return;
        HDC dc = reinterpret_cast<HDC>(static_cast<intptr_t>(e.ints[0]));
        const int l = static_cast<int>(e.ints[1]), t = static_cast<int>(e.ints[2]);
        // The width and height are one less than the rectangle's, so that 1.0 lands on the last
        // pixel inside. With w = h = 100, the point (0.6, 0.75) is drawn at l + 60 and t + 100 -
        // 75 = t + 25.
        const int w = static_cast<int>(e.ints[3]) - l - 1, h = static_cast<int>(e.ints[4]) - t - 1;
        HPEN pen = CreatePen(PS_SOLID, 2, RGB(255, 200, 60));
        HGDIOBJ old = SelectObject(dc, pen);
        LONG n = 0;
        graph->GetPointCount(&n);
        for (LONG i = 0; i < n; ++i) {
            FLOAT x = 0, y = 0;
            graph->GetPoint(i, &x, &y, nullptr);
            const int px = l + static_cast<int>(x * w), py = t + h - static_cast<int>(y * h);
            // The first point only places the pen, and each later one draws from the point before
            // it. The casts to void give both branches one type, as the conditional operator
            // needs.
            i == 0 ? static_cast<void>(MoveToEx(dc, px, py, nullptr)) : static_cast<void>(LineTo(dc, px, py));
        }
        // The old pen goes back into the DC first, because GDI objects must not be deleted while
        // they are selected.
        SelectObject(dc, old);
        DeleteObject(pen);
    };
    CComPtr<IBarGauge> gauge;
    gauge.Attach(static_cast<IBarGauge*>(as(316, IID_IBarGauge)));
    gauge->SetFirstValue(-120);
    gauge->SetSecondValue(-30);
    CComPtr<IRulerControl> ruler;
    ruler.Attach(static_cast<IRulerControl*>(as(340, IID_IRulerControl)));
    ruler->SetSampleRate(44100);
    ruler->SetRangeEnd(44100 * 12);
    CComPtr<ISelectorControl> steps;
    steps.Attach(static_cast<ISelectorControl*>(as(330, IID_ISelectorControl)));
    steps->SelectItem(1);
    // The analyzers, fed a 1 kHz sine at -6 dBFS on the left and -12 on the right.
    std::vector<float> sine(2 * 4096);
    int64_t position = 0;
    for (int id : {350, 351, 352, 353}) {
        CComPtr<IAnalyzer> a;
        a.Attach(static_cast<IAnalyzer*>(as(id, IID_IAnalyzer)));
        a->SetFormat(44100, 2);
        // Thirty blocks are 122880 frames, nearly 2.8 seconds of sound. The sine's time runs on
        // across blocks through block * 4096 + f, so there is no jump at a block edge that would
        // add other frequencies to the analyzers' display.
        for (int block = 0; block < 30; ++block) {
            for (int f = 0; f < 4096; ++f) {
                double s = std::sin(2 * M_PI * 1000.0 * (block * 4096 + f) / 44100);
                // A factor of 0.5 is 20 * log10(0.5), about -6 dB, and 0.25 is about -12 dB.
                sine[static_cast<std::size_t>(2 * f)] = static_cast<float>(0.5 * s);
                sine[static_cast<std::size_t>(2 * f + 1)] = static_cast<float>(0.25 * s);
            }
            SAFEARRAY* sa = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(sine.size()));
            std::memcpy(sa->pvData, sine.data(), sine.size() * sizeof(float));
            // The position counts frames, not single values, so the second block starts at 4096
            // although the array holds 8192 numbers.
            position = block * 4096;
            a->WriteAudio(position, sa);
            // The array stays the caller's after the call, so each block frees its own.
            SafeArrayDestroy(sa);
        }
    }
    CComPtr<INewsControl> news;
    news.Attach(static_cast<INewsControl*>(as(360, IID_INewsControl)));
    Recorder loaded;
    loaded.Connect(news);
    news->SetFeedAddress(feed.Address());
    // The picture has to show the loaded headline, so it is taken only after the control has
    // reported the feed.
    ASSERT_TRUE(PumpUntil([&] { return !loaded.events.empty(); }));
    Pump(150);
    // Grabbing the dialog paints its controls too, which raises the graph's draw event. The curve
    // recorder therefore still has to be connected at this point.
    QImage shot = afx::WidgetOf(dlg)->grab().toImage();
    ctltest::ExpectMatchesGolden(shot, "every_control.png");
    // Both recorders are disconnected while the controls are still there, so that destroying the
    // dialog cannot call back into this test's locals.
    curve.Disconnect();
    loaded.Disconnect();
    DestroyWindow(dlg);
}

} // namespace
