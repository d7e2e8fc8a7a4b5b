// The device dialog over the build's driver lists and over drivers of the tests' own: which
// devices it lists and in what order, which entry it selects from the stored setting, the
// Settings buttons, and what OK and Cancel leave in the profile.
#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "FakeDrivers.h"
#include "app/RegistryLayout.h"
#include "documenttest/DocFixture.h"
#include "processing/DeviceDlg.h"
#include "afx/modal.h"
#include "com/runtime.h"
#include "registry/registry.h"

// The stored device choices live in this application object's profile: Store writes them before a
// dialog opens, and Read looks at them after it has closed.
CHarmolithApp theApp;

using namespace doctest;

namespace {

const std::u16string kRoot = harmolith::kRegistryRoot;

// Writes one value of a given type and byte count, creating the key when it is absent, so a test
// can also plant values of a type that a driver list should not hold. A failed assertion returns
// from this helper alone, and the calling test carries on with the failure recorded.
void SetRaw(HKEY root, const std::u16string& path, const char16_t* name, DWORD type, const void* data, DWORD bytes)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), bytes);
    RegCloseKey(key);
}

void SetString(HKEY root, const std::u16string& path, const char16_t* name, const std::u16string& value)
{
    // A REG_SZ value counts its terminating zero in the size: a braced GUID of 38 characters is
    // stored as 39 * 2 = 78 bytes.
    SetRaw(root, path, name, REG_SZ, value.c_str(), static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
}

void ReplaceKey(HKEY root, const std::u16string& path)
{
    // The old key goes with its values, so the build's own driver entries cannot mix with the
    // test's. The result is not looked at, because a key that does not exist yet is just as good a
    // start.
    RegDeleteTreeW(root, path.c_str());
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

void RegisterFakeDrivers()
{
    // The three classes name the same library. The broken one is registered like the others, so
    // its failure comes later, when the library's DllGetClassObject refuses the class. The null
    // value name writes the key's default value, which is where COM looks for the server's path.
    for (const GUID* g : {&kFakeDriverA, &kFakeDriverB, &kFakeDriverBroken})
        SetString(HKEY_CLASSES_ROOT, u"CLSID\\" + com::GuidToString(*g) + u"\\InprocServer32", nullptr,
                  win::Utf8ToUtf16(HARMOLITH_FAKE_DRIVERS));
}

FakeDriverSettingsCall LastSettings()
{
    FakeDriverSettingsCall call;
    // RTLD_NOLOAD finds the library only if it is already loaded, so the record read is the one
    // the dialog's driver wrote to. If it is not loaded, the call returns the defaults: no calls,
    // device -1.
    if (void* lib = dlopen(HARMOLITH_FAKE_DRIVERS, RTLD_NOW | RTLD_NOLOAD)) {
        if (auto get = reinterpret_cast<void (*)(FakeDriverSettingsCall*)>(dlsym(lib, "FakeDriverLastSettings")))
            get(&call);
        // Even with RTLD_NOLOAD a successful dlopen adds a reference to the library, which is
        // given back here so that the test does not keep it loaded.
        dlclose(lib);
    }
    return call;
}

std::vector<std::string> Names(const CComboBox& combo)
{
    std::vector<std::string> out;
    for (int i = 0; i < combo.GetCount(); ++i) {
        CString t;
        combo.GetLBText(i, t);
        out.push_back(win::Utf16ToUtf8(t.GetString()));
    }
    return out;
}

std::string SelectedName(const CComboBox& combo)
{
    // GetCurSel gives -1 when nothing is selected, as in an empty list; the empty name stands for
    // that.
    if (combo.GetCurSel() < 0)
        return "";
    CString t;
    combo.GetLBText(combo.GetCurSel(), t);
    return win::Utf16ToUtf8(t.GetString());
}

bool Enabled(HWND dlg, int id) { return IsWindowEnabled(GetDlgItem(dlg, id)) != FALSE; }

void Select(HWND dlg, int id, int item)
{
    HWND combo = GetDlgItem(dlg, id);
    // CB_SETCURSEL moves the selection without notifying the parent, so the CBN_SELCHANGE a user's
    // choice would cause is sent by hand. Without it the dialog would not learn of the new device,
    // and the Settings button would keep its old state.
    SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(item), 0);
    SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
}

void Press(HWND dlg, int id)
{
    // The message goes straight to the dialog, and SendMessage returns after the handler has run,
    // so its effects can be checked on the next line.
    SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dlg, id)));
}

// The stored choice of one section: its class and index, or nothing when it is absent.
struct Stored {
    bool present = false;
    CLSID driver{};
    UINT index = 0;
};

Stored Read(const char16_t* section)
{
    Stored s;
    BYTE* data = nullptr;
    UINT bytes = 0;
    // A blob of another size than a class id counts as absent, which also keeps the copy below
    // within the data received.
    if (theApp.GetProfileBinary(section, u"DriverCLSID", &data, &bytes) && bytes == sizeof(CLSID)) {
        s.present = true;
        std::memcpy(&s.driver, data, sizeof(CLSID));
    }
    // GetProfileBinary allocates the buffer with new[] and leaves it to the caller. The delete
    // runs on every path: it also frees a blob of the wrong size, and does nothing when the
    // pointer is still null.
    delete[] data;
    // The default 12345 lies outside the fake drivers' indexes 0 and 1, so a missing index cannot
    // pass for a stored one.
    s.index = theApp.GetProfileInt(section, u"DeviceIndex", 12345);
    return s;
}

void Store(const char16_t* section, const CLSID& driver, UINT index)
{
    theApp.WriteProfileBinary(section, u"DriverCLSID", reinterpret_cast<const BYTE*>(&driver), sizeof driver);
    theApp.WriteProfileInt(section, u"DeviceIndex", static_cast<int>(index));
}

class DeviceDialog : public DocTest {
protected:
    void TearDown() override
    {
        // Resetting the modal service keeps a handler set by one test from answering a dialog of
        // the next, even when a test ends early.
        afx::ModalService::Reset();
        DocTest::TearDown();
    }
    // Runs the dialog; `act` looks at it and ends it.
    INT_PTR Run(const std::function<void(CDeviceDlg&, HWND)>& act)
    {
        CDeviceDlg dlg;
        // The handler is set before DoModal, since it is called with the dialog's window while
        // DoModal runs. It refers to dlg and act by reference, so it is cleared again before
        // either goes out of scope.
        afx::ModalService::SetDialogHandler([&](HWND d) { act(dlg, d); });
        INT_PTR r = dlg.DoModal();
        afx::ModalService::SetDialogHandler(nullptr);
        return r;
    }
    // The input list: the drivers of the tests' own among entries the dialog must skip.
    void FakeInputList()
    {
        RegisterFakeDrivers();
        const std::u16string in = kRoot + u"\\Audio Input Drivers";
        ReplaceKey(HKEY_LOCAL_MACHINE, in);
        SetString(HKEY_LOCAL_MACHINE, in, u"1", com::GuidToString(kFakeDriverA));
        const DWORD number = 7;
        // A value that is not a string.
        SetRaw(HKEY_LOCAL_MACHINE, in, u"2", REG_DWORD, &number, sizeof number);
        // A string that is not a GUID.
        SetString(HKEY_LOCAL_MACHINE, in, u"3", u"Quillon.AudioGrabber");
        // A well-formed GUID for which these tests register no class.
        SetString(HKEY_LOCAL_MACHINE, in, u"4", u"{00000000-1111-2222-3333-444444444444}");
        // A registered class whose object cannot be made. With this entry four of the six values
        // yield nothing, which leaves drivers A and B with two devices each.
        SetString(HKEY_LOCAL_MACHINE, in, u"5", com::GuidToString(kFakeDriverBroken));
        SetString(HKEY_LOCAL_MACHINE, in, u"6", com::GuidToString(kFakeDriverB));
    }
};

TEST_F(DeviceDialog, TheInstalledDriversListTheEngineDevices)
{
    // Nothing stored: the engine's own classes, device 0, the first entry of each list.
    std::vector<std::string> recording, playback;
    std::string recordingSelected, playbackSelected;
    // Both flags start as the opposite of what is expected, so the checks below cannot pass if the
    // handler never ran.
    bool recordingSettings = true, playbackSettings = true;
    const INT_PTR r = Run([&](CDeviceDlg& dlg, HWND d) {
        recording = Names(dlg.m_recording);
        playback = Names(dlg.m_playback);
        recordingSelected = SelectedName(dlg.m_recording);
        playbackSelected = SelectedName(dlg.m_playback);
        recordingSettings = Enabled(d, IDC_RECORDING_SETTINGS);
        playbackSettings = Enabled(d, IDC_PLAYBACK_SETTINGS);
        Press(d, IDCANCEL);
    });
    EXPECT_EQ(r, IDCANCEL);
    // These two must be assertions: front() on an empty list is undefined. Three is the least the
    // checks below need: the default, the null and the capture device.
    ASSERT_GE(recording.size(), 3u);
    ASSERT_GE(playback.size(), 3u);
    EXPECT_EQ(recording.front(), "[MME] default");
    EXPECT_EQ(playback.front(), "[MME] default");
    for (const auto* list : {&recording, &playback}) {
        // The MME devices end with the null and the capture device (the JACK driver's come after).
        auto null = std::find(list->begin(), list->end(), "[MME] Null Device");
        ASSERT_NE(null, list->end());
        ASSERT_NE(null + 1, list->end());
        EXPECT_EQ(*(null + 1), "[MME] Capture Device");
    }
    EXPECT_EQ(recordingSelected, "[MME] default");
    EXPECT_EQ(playbackSelected, "[MME] default");
    // The MME classes have no settings dialog.
    EXPECT_FALSE(recordingSettings);
    EXPECT_FALSE(playbackSettings);
    // Cancel stores nothing.
    EXPECT_FALSE(Read(u"Recording Device").present);
    EXPECT_FALSE(Read(u"Playback Device").present);
}

TEST_F(DeviceDialog, DriversListInOrderAndOkStoresTheChoice)
{
    FakeInputList();
    // Driver A fills entries 0 and 1, so device 1 of driver B is entry 2 + 1 = 3, "Fake B 2".
    Store(u"Recording Device", kFakeDriverB, 1);
    std::vector<std::string> names;
    std::string first;
    bool settingsOnB = true, settingsOnA = false;
    const INT_PTR r = Run([&](CDeviceDlg& dlg, HWND d) {
        names = Names(dlg.m_recording);
        first = SelectedName(dlg.m_recording);
        settingsOnB = Enabled(d, IDC_RECORDING_SETTINGS);
        // Entry 1 is "Fake A 2", device 1 of driver A. The Settings button must follow the change
        // from B, which has no settings dialog, to A, which has one.
        Select(d, IDC_RECORDING_DEVICE, 1);
        settingsOnA = Enabled(d, IDC_RECORDING_SETTINGS);
        Press(d, IDC_RECORDING_SETTINGS);
        Press(d, IDOK);
    });
    EXPECT_EQ(r, IDOK);
    // Driver order, then device order; the skipped values and the broken class add nothing.
    EXPECT_EQ(names, (std::vector<std::string>{"Fake A 1", "Fake A 2", "Fake B 1", "Fake B 2"}));
    EXPECT_EQ(first, "Fake B 2");
    EXPECT_FALSE(settingsOnB);
    EXPECT_TRUE(settingsOnA);
    // The settings dialog of the driver set to the chosen device, given the editor's key.
    const FakeDriverSettingsCall call = LastSettings();
    // The library does not reset its counter. One call is expected because this is the only test
    // here that presses a Settings button.
    EXPECT_EQ(call.calls, 1);
    // A driver object starts at device -1 and records its own device, so 1 shows that SetDevice
    // reached the same object that was asked for the dialog.
    EXPECT_EQ(call.device, 1);
    EXPECT_EQ(call.key, kRoot);
    const Stored s = Read(u"Recording Device");
    ASSERT_TRUE(s.present);
    EXPECT_TRUE(s.driver == kFakeDriverA);
    EXPECT_EQ(s.index, 1u);
    // The playback list (the build's) was stored as shown: the MME class, device 0.
    const Stored p = Read(u"Playback Device");
    ASSERT_TRUE(p.present);
    EXPECT_TRUE(p.driver == CLSID_CAudioPlayback);
    EXPECT_EQ(p.index, 0u);
}

TEST_F(DeviceDialog, AStaleOrDamagedSettingSelectsTheFirstEntry)
{
    FakeInputList();
    struct Case {
        const char* what;
        // A byte vector rather than a CLSID, so that blobs shorter or longer than 16 bytes can be
        // stored as well.
        std::vector<BYTE> driver; // the stored DriverCLSID's bytes
        DWORD index;
    };
    std::vector<BYTE> b(sizeof(CLSID));
    std::memcpy(b.data(), &kFakeDriverB, sizeof(CLSID));
    std::vector<BYTE> gone(sizeof(CLSID), 0x5a);
    const Case cases[] = {
        {"a driver no longer installed", gone, 0},
        {"15 bytes of a listed driver", std::vector<BYTE>(b.begin(), b.end() - 1), 1},
        {"17 bytes of a listed driver",
         [&] {
             auto v = b;
             v.push_back(0);
             return v;
         }(),
         1},
        {"an index the driver does not have", b, 1000},
        {"index -1", b, static_cast<DWORD>(-1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written directly because Store always writes a whole class id. The damaged blobs come
        // with index 1, so accepting one as driver B would select "Fake B 2" and not the expected
        // first entry.
        theApp.WriteProfileBinary(u"Recording Device", u"DriverCLSID", c.driver.data(),
                                  static_cast<UINT>(c.driver.size()));
        theApp.WriteProfileInt(u"Recording Device", u"DeviceIndex", static_cast<int>(c.index));
        std::string selected;
        Run([&](CDeviceDlg& dlg, HWND d) {
            selected = SelectedName(dlg.m_recording);
            Press(d, IDCANCEL);
        });
        EXPECT_EQ(selected, "Fake A 1");
    }
}

TEST_F(DeviceDialog, AnEmptyListLeavesItsSettingAsItWas)
{
    RegisterFakeDrivers();
    ReplaceKey(HKEY_LOCAL_MACHINE, kRoot + u"\\Audio Output Drivers");
    // The key holds a value, but its class cannot be created, so the list comes out empty although
    // a driver is named.
    SetString(HKEY_LOCAL_MACHINE, kRoot + u"\\Audio Output Drivers", u"1", com::GuidToString(kFakeDriverBroken));
    Store(u"Playback Device", kFakeDriverB, 1);
    int count = -1;
    bool settings = true;
    Run([&](CDeviceDlg& dlg, HWND d) {
        count = dlg.m_playback.GetCount();
        settings = Enabled(d, IDC_PLAYBACK_SETTINGS);
        // OK on an empty list has no entry to take a choice from, so the pair stored above, driver
        // B and device 1, must still be there afterwards.
        Press(d, IDOK);
    });
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(settings);
    const Stored p = Read(u"Playback Device");
    ASSERT_TRUE(p.present);
    EXPECT_TRUE(p.driver == kFakeDriverB);
    EXPECT_EQ(p.index, 1u);
}

} // namespace
