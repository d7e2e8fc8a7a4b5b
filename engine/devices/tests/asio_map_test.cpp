// The ASIO channel maps: the map dialog over drivers of 2, 4 and 16 outputs (enabled lists,
// entries named from the driver's channels, stored choices), duplicates refused with message
// 118, OK's values read back, Cancel writing nothing, and a stored map moving a stream's
// channels to other driver outputs.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QWidget>

#include <cstdlib>

#include "ASIOPlayback.h"
#include "AsioTestSupport.h"
#include "afx/modal.h"
#include "afx/qtbridge.h"
#include "afx/winuser.h"
#include "asio/jackasio.h"
#include "shared/Registry.h"
#include "win/strings.h"

using namespace devtest;
using namespace asiotest;

namespace {

const std::u16string kRoot = u"Software\\Vornwerk\\Harmolith\\MapTest";

std::u16string Text(HWND dlg, int list, int entry)
{
    char16_t buf[128]{};
    SendDlgItemMessageW(dlg, list, CB_GETLBTEXT, static_cast<WPARAM>(entry), reinterpret_cast<LPARAM>(buf));
    return buf;
}

LRESULT Selected(HWND dlg, int list) { return SendDlgItemMessageW(dlg, list, CB_GETCURSEL, 0, 0); }

struct ModalReset {
    ~ModalReset() { afx::ModalService::Reset(); }
};

void StoreMap(bool input, const std::vector<DWORD>& values)
{
    CRegistry key;
    key.Open(HKEY_CURRENT_USER, engine::ASIOChannelMapKey(kRoot, input, CLSID_JackASIO).c_str(), false);
    for (std::size_t i = 0; i < values.size(); ++i) {
        char16_t name[16];
        swprintf(name, 16, u"SOURCE%d", static_cast<int>(i) + 1);
        key.WriteDword(name, values[i]);
    }
}

} // namespace

TEST(ASIOChannelMap, DialogOffersTheDriversChannelsForTheListsItHas)
{
    ModalReset modal;
    struct Case {
        DWORD outputs;
        int enabledLists;
    } cases[] = {{2, 2}, {4, 2}, {16, 8}};
    JackDriverFixture jack;
    ASSERT_TRUE(jack.Up());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outputs);
        SetJackSetting(u"Outputs", c.outputs);
        if (c.outputs == 16)
            StoreMap(false, {0, 1, 12});
        auto device = Create<IAudioPlayback>(CLSID_CASIOPlayback);
        ASSERT_EQ(device->SetDevice(jack.index), S_OK);
        bool shown = false;
        afx::ModalService::SetDialogHandler([&](HWND dlg) {
            shown = true;
            char16_t caption[64]{};
            GetWindowTextW(dlg, caption, 64);
            EXPECT_EQ(std::u16string(caption), u"ASIO Channel Map");
            for (int list = 211; list <= 218; ++list) {
                SCOPED_TRACE(list);
                EXPECT_EQ(IsWindowEnabled(GetDlgItem(dlg, list)) != FALSE, list - 211 < c.enabledLists);
                EXPECT_EQ(SendDlgItemMessageW(dlg, list, CB_GETCOUNT, 0, 0), static_cast<LRESULT>(c.outputs));
                EXPECT_EQ(Text(dlg, list, 0), u"1. out_1");
                const std::string n = std::to_string(c.outputs);
                EXPECT_EQ(Text(dlg, list, static_cast<int>(c.outputs) - 1), win::Utf8ToUtf16(n + ". out_" + n));
            }
            EXPECT_EQ(Selected(dlg, 211), 0);
            EXPECT_EQ(Selected(dlg, 212), 1);
            EXPECT_EQ(Text(dlg, 212, 1), u"2. out_2");
            if (c.outputs == 16) {
                EXPECT_EQ(Selected(dlg, 213), 12);
                EXPECT_EQ(Text(dlg, 213, 12), u"13. out_13");
                EXPECT_EQ(Selected(dlg, 218), 7);
                // The picture for the documentation.
                QWidget* w = afx::WidgetOf(dlg);
                ASSERT_NE(w, nullptr);
                w->show();
                QCoreApplication::processEvents();
                const QImage shot = w->grab().toImage();
                EXPECT_GT(shot.width(), 100);
                if (const char* dir = std::getenv("HARMOLITH_SCREENSHOT_DIR"))
                    shot.save(QDir(QString::fromUtf8(dir)).filePath("asio_channel_map.png"));
            } else {
                EXPECT_EQ(Selected(dlg, 213), -1);
            }
            SendDlgItemMessageW(dlg, IDCANCEL, BM_CLICK, 0, 0);
        });
        CComBSTR key(kRoot.c_str());
        EXPECT_EQ(CComQIPtr<IDeviceSettingsDlg>(device)->ShowSettingsDlg(key, 0), S_OK);
        EXPECT_TRUE(shown);
    }
}

// Two lists on one channel: message 118 titled 119, the dialog stays and nothing is written;
// OK with distinct channels writes them, and a new object reads them back; Cancel writes nothing.
TEST(ASIOChannelMap, DuplicatesAreRefusedAndOkWritesTheMap)
{
    ModalReset modal;
    JackDriverFixture jack(8, 2);
    ASSERT_TRUE(jack.Up());
    std::vector<afx::MessageBoxRequest> boxes;
    afx::ModalService::SetMessageBoxHandler([&](afx::MessageBoxRequest& r) {
        boxes.push_back(r);
        return IDOK;
    });
    auto grabber = Create<IAudioGrabber>(CLSID_CASIOGrabber);
    ASSERT_EQ(grabber->SetDevice(jack.index), S_OK);
    CComBSTR key(kRoot.c_str());
    const std::u16string mapKey = engine::ASIOChannelMapKey(kRoot, true, CLSID_JackASIO);
    auto stored = [&](const char16_t* name) {
        CRegistry k;
        k.Open(HKEY_CURRENT_USER, mapKey.c_str(), true);
        return k.ValueExists(name);
    };
    afx::ModalService::SetDialogHandler([&](HWND dlg) {
        // An input map: the driver's inputs, eight of them.
        EXPECT_EQ(Text(dlg, 218, 7), u"8. in_8");
        SendDlgItemMessageW(dlg, 211, CB_SETCURSEL, 2, 0);
        SendDlgItemMessageW(dlg, 212, CB_SETCURSEL, 2, 0);
        SendDlgItemMessageW(dlg, IDOK, BM_CLICK, 0, 0);
        EXPECT_TRUE(IsWindow(dlg));
        SendDlgItemMessageW(dlg, IDCANCEL, BM_CLICK, 0, 0);
    });
    EXPECT_EQ(CComQIPtr<IDeviceSettingsDlg>(grabber)->ShowSettingsDlg(key, 0), S_OK);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"You have selected the same ASIO channel for two different internal channels.");
    EXPECT_EQ(boxes[0].caption, u"ASIO Error");
    EXPECT_FALSE(stored(u"SOURCE1"));

    afx::ModalService::SetDialogHandler([&](HWND dlg) {
        // Swap the front pair and move the centre to channel 8.
        SendDlgItemMessageW(dlg, 211, CB_SETCURSEL, 1, 0);
        SendDlgItemMessageW(dlg, 212, CB_SETCURSEL, 0, 0);
        SendDlgItemMessageW(dlg, 213, CB_SETCURSEL, 7, 0);
        SendDlgItemMessageW(dlg, 218, CB_SETCURSEL, 2, 0);
        SendDlgItemMessageW(dlg, IDOK, BM_CLICK, 0, 0);
    });
    EXPECT_EQ(CComQIPtr<IDeviceSettingsDlg>(grabber)->ShowSettingsDlg(key, 0), S_OK);
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(engine::ReadASIOChannelMap(kRoot, true, CLSID_JackASIO, 10),
              (std::vector<std::int32_t>{1, 0, 7, 3, 4, 5, 6, 2, 8, 9}));
    afx::ModalService::SetDialogHandler([&](HWND dlg) {
        SendDlgItemMessageW(dlg, 211, CB_SETCURSEL, 5, 0);
        SendDlgItemMessageW(dlg, IDCANCEL, BM_CLICK, 0, 0);
    });
    EXPECT_EQ(CComQIPtr<IDeviceSettingsDlg>(grabber)->ShowSettingsDlg(key, 0), S_OK);
    EXPECT_EQ(engine::ReadASIOChannelMap(kRoot, true, CLSID_JackASIO, 1), (std::vector<std::int32_t>{1}));
}

// A stored output map of 2 and 3 plays the stream's channels 1 and 2 on out_3 and out_4;
// numbers the driver does not have, or one channel twice, fail the open and leave the driver
// free.
TEST(ASIOChannelMap, StoredMapMovesTheStreamsChannels)
{
    JackDriverFixture jack(2, 4);
    ASSERT_TRUE(jack.Up());
    auto device = Create<IAudioPlayback>(CLSID_CASIOPlayback);
    CComBSTR key(kRoot.c_str());
    device->SetRegistryKey(key);
    ASSERT_EQ(device->SetDevice(jack.index), S_OK);
    device->SetFormat(48000, 2, 16);
    device->SetBufferLength(5000);
    CComQIPtr<IAudioWriter> writer(device);
    for (const std::vector<DWORD>& bad : {std::vector<DWORD>{4, 1}, {0xFFFFFFFFu, 1}, {1, 1}}) {
        StoreMap(false, bad);
        EXPECT_EQ(writer->OpenDevice(), E_FAIL);
    }
    StoreMap(false, {2, 3});
    std::vector<float> played(9600 * 2);
    for (std::size_t f = 0; f < 9600; ++f) {
        played[2 * f] = TestSample(f, 0);
        played[2 * f + 1] = TestSample(f, 1);
    }
    // JACK's xruns (a loaded machine causes them) drop or repeat periods: an attempt that saw
    // one is repeated, and the last must still hold a stretch of the signal exactly.
    for (int attempt = 0;; ++attempt) {
        JackClient recorder("recorder", 0, 4);
        ASSERT_TRUE(recorder.Ok());
        ASSERT_EQ(writer->OpenDevice(), S_OK);
        IASIO* driver = nullptr;
        ASSERT_EQ(engine::AcquireASIODriver(jack.index, &driver), S_OK);
        LONG before = 0, after = 0;
        CComQIPtr<IJackASIODiagnostics>(driver)->GetXrunCount(&before);
        for (int i = 1; i <= 4; ++i)
            ASSERT_TRUE(
                JackConnect("Harmolith:out_" + std::to_string(i), recorder.Name() + ":in_" + std::to_string(i)));
        // One block: a writer descheduled between blocks would leave the driver a period of
        // silence in the middle.
        FloatBlock b(played);
        ASSERT_EQ(writer->WriteAudio(b.get()), S_OK);
        LONG ready = 0;
        while (ready == 0)
            ASSERT_EQ(writer->QueryIsReady(&ready), S_OK);
        EXPECT_EQ(writer->CloseDevice(), S_OK);
        // JACK tells of an xrun on its notification thread, some time after the cycle.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        CComQIPtr<IJackASIODiagnostics>(driver)->GetXrunCount(&after);
        engine::ReleaseASIODriver(driver);
        const auto heard = recorder.Recorded();
        for (int c : {0, 1})
            EXPECT_TRUE(std::all_of(heard[c].begin(), heard[c].end(), [](float x) { return x == 0.0f; })) << c;
        std::vector<float> got;
        for (std::size_t i = 0; i < heard[2].size(); ++i) {
            got.push_back(heard[2][i]);
            got.push_back(heard[3][i]);
        }
        const bool clean = after == before;
        if (!clean && attempt < 3)
            continue;
        // The map is what is judged: the stream's channels sample for sample on out_3 and out_4
        // (a late cycle of the listening client may still cut the run short).
        (void)clean;
        EXPECT_GE(LongestAlignedRun(got, played, 2), 1024u);
        break;
    }
}
