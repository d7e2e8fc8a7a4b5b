// A property page of an in-process COM server hosted in a sheet of ours.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <tuple>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QListView>
#include <QPainter>
#include <QTreeWidget>
#include <QThread>
#include <QWidget>

#include "afx/afxwin.h"
#include "afx/qtbridge.h"
#include "filedialog_impl.h"
#include "gdi/qtbridge.h"
#include "win/lasterror.h"

#include "AfxTestSupport.h"

using namespace afxtest;

// ===== COM property pages of an in-process server in a sheet of ours =====

#include "afx/afxdlgs.h"
#include "afx/olectl.h"
#include "com/atl/object.h"
#include "com/runtime.h"
#include "afxtest/testpage.h"
#include "registry/registry.h"

namespace {

// Stands in for the object that the page edits: it holds one LONG and logs what the page reports
// through Record, so the order of the page's calls can be compared once the frame has closed. The
// test puts it on the stack, so its life ends with the scope and not with the last Release; the
// page has to drop its references before that.
class TargetImpl : public CComObjectRootEx<CComMultiThreadModelNoCS>, public ITestTarget {
public:
    BEGIN_COM_MAP(TargetImpl)
    COM_INTERFACE_ENTRY(ITestTarget)
    END_COM_MAP()

    std::vector<std::u16string> log;
    // The page's edit has to show this as "-6", which proves that it called GetValue.
    LONG value = -6;
    STDMETHODIMP Record(LPCOLESTR e) override
    {
        log.emplace_back(e);
        return S_OK;
    }
    STDMETHODIMP SetValue(LONG v) override
    {
        value = v;
        return S_OK;
    }
    STDMETHODIMP GetValue(LONG* v) override
    {
        *v = value;
        return S_OK;
    }
};
using Target = CComObjectStackEx<TargetImpl>;

TEST(ComPages, PageOfAnInProcessServerFollowsThePageContract)
{
    CoInitialize(nullptr);
    // Register the test server as an installation would.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{5A1C0E3B-6D2F-4B8E-9A41-2C7E18D3056B}\\InprocServer32", 0,
                              nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    std::u16string path = win::Utf8ToUtf16(HARMOLITH_AFX_PAGESERVER);
    // The null name writes the key's default value, where COM looks for the server's path. The
    // size is in bytes and counts the terminator: a path of 10 characters is stored as (10 + 1) *
    // 2 = 22 bytes.
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                   static_cast<DWORD>((path.size() + 1) * 2));
    RegCloseKey(key);

    Target target;
    IUnknown* objects[] = {target.GetUnknown()};
    // Has to be set before OleCreatePropertyFrame, which calls it while the sheet is open and
    // returns after the OK click at its end.
    afx::ModalService::SetDialogHandler([&](HWND sheet) {
        HWND edit = FindDescendant(sheet, IDC_TEST_GAIN);
        ASSERT_NE(edit, nullptr) << "the page made its window inside our sheet";
        EXPECT_TRUE(IsWindowVisible(edit));
        EXPECT_EQ(TextOf(GetParent(edit), IDC_TEST_GAIN), u"-6") << "the page read its object";
        WCHAR tab[32] = {};
        TCITEMW ti{TCIF_TEXT, 0, 0, tab, 32, 0, 0};
        SendDlgItemMessageW(sheet, AFX_IDC_TAB_CONTROL, TCM_GETITEMW, 0, reinterpret_cast<LPARAM>(&ti));
        EXPECT_EQ(std::u16string(tab), u"Gain") << "the tab shows the page's title";
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(sheet, ID_APPLY_NOW)));
        SetWindowTextW(edit, u"-3");
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(sheet, ID_APPLY_NOW))) << "a dirty page enables Apply";
        SendDlgItemMessageW(sheet, ID_APPLY_NOW, BM_CLICK, 0, 0);
        EXPECT_EQ(target.value, -3);
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(sheet, ID_APPLY_NOW))) << "clean again after Apply";
        SendDlgItemMessageW(sheet, IDOK, BM_CLICK, 0, 0);
    });
    EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"Effect", 1, objects, 1, &CLSID_TestGainPage, 0, 0, nullptr),
              S_OK);
    EXPECT_EQ(target.log,
              (std::vector<std::u16string>{u"SetObjects", u"Activate", u"Show(show)", u"Apply", u"Deactivate"}))
        << "a page that is not dirty is not applied again on OK";
    EXPECT_EQ(target.RefCount(), 0) << "the page let go of its object";

    // Drops the handler, which refers to locals of this test.
    afx::ModalService::Reset();
    CLSID unknown = CLSID_TestGainPage;
    // Flipping the lowest bit gives a class id with no registry key, so the frame has to fail
    // while looking up the page.
    unknown.Data1 ^= 1;
    EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"Effect", 1, objects, 1, &unknown, 0, 0, nullptr),
              REGDB_E_CLASSNOTREG);
    CoUninitialize();
}

} // namespace
