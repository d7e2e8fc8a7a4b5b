// Built with ThreadSanitizer: the bypass and latency flags are switched from the
// user-interface thread while a worker runs Transform, without the transform's lock.
#include "transformstest/TestTransforms.h"
#include "com/atl/object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// A page whose counts may be touched from both threads.
class SharedPageImpl : public CComObjectRootEx<CComMultiThreadModel>, public IPropertyPage {
public:
    BEGIN_COM_MAP(SharedPageImpl)
    COM_INTERFACE_ENTRY(IPropertyPage)
    END_COM_MAP()

    std::atomic<int> shows{0};

    STDMETHODIMP SetPageSite(IPropertyPageSite*) override { return S_OK; }
    STDMETHODIMP Activate(HWND, LPCRECT, BOOL) override { return S_OK; }
    STDMETHODIMP Deactivate() override { return S_OK; }
    STDMETHODIMP GetPageInfo(PROPPAGEINFO*) override { return S_OK; }
    STDMETHODIMP SetObjects(ULONG, IUnknown**) override { return S_OK; }
    STDMETHODIMP Show(UINT) override
    {
        // The worker makes this call through Initialize, so the counter is atomic.
        ++shows;
        return S_OK;
    }
    STDMETHODIMP Move(LPCRECT) override { return S_OK; }
    STDMETHODIMP IsPageDirty() override { return S_FALSE; }
    STDMETHODIMP Apply() override { return S_OK; }
    STDMETHODIMP Help(LPCOLESTR) override { return S_OK; }
    STDMETHODIMP TranslateAccelerator(MSG*) override { return S_FALSE; }
};
using SharedPage = CComObjectStackEx<SharedPageImpl>;

} // namespace

// The effect dialog connects and disconnects pages on the user-interface thread while
// the processing task initialises the transform, which tells the connected pages.
TEST(BaseTransformTsan, PagesConnectWhileAWorkerNotifiesThem)
{
    CComPtr<CComObject<CPassThroughTransform>> object(new CComObject<CPassThroughTransform>());
    SharedPage pages[3];
    std::atomic<bool> done{false};
    // Repeats Initialize with the same format; the notification it sends to the connected pages is
    // what races with the loop below.
    std::thread worker([&] {
        while (!done.load())
            object->Initialize(44100, 2);
    });
    // Each odd step removes the page the step before it connected: 0 connects page 0 and 1 removes
    // it, 2 connects page 2 and 3 removes it, 4 connects page 1 and 5 removes it. The page list
    // therefore keeps switching between empty and one entry.
    for (int i = 0; i < 3000; ++i) {
        SharedPage& page = pages[i % 3];
        IAudioTransform* back = nullptr;
        if (i % 2 == 0)
            object->ConnectPage(&page, &back);
        else
            object->DisconnectPage(&pages[(i - 1) % 3]);
    }
    // The worker must have ended before the final disconnects and checks, and before the pages on
    // this stack go away.
    done.store(true);
    worker.join();
    for (SharedPage& page : pages)
        object->DisconnectPage(&page);
    // An empty list and zero counts show that no notification kept a reference to a page.
    EXPECT_EQ(object->GetConnectedPageCount(), 0u);
    for (SharedPage& page : pages)
        EXPECT_EQ(page.RefCount(), 0);
}

TEST(BaseTransformTsan, FlagsChangeWhileTransformRuns)
{
    CComPtr<CComObject<CPassThroughTransform>> object(new CComObject<CPassThroughTransform>());
    CPassThroughTransform& transform = *object;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        int bypassed = 0;
        while (!done.load()) {
            // Transform gets no input here; the call matters for its reads of the flags, and out
            // is not examined.
            SAFEARRAY* out = reinterpret_cast<SAFEARRAY*>(1);
            transform.Transform(nullptr, &out);
            BOOL flag = 0;
            transform.GetBypassFlag(&flag);
            bypassed += flag != 0;
        }
        // This holds for any count and merely uses the result. The real verdict comes from
        // ThreadSanitizer, which reports a data race if the flags are not synchronised.
        EXPECT_GE(bypassed, 0);
    });
    // The periods 2 and 3 differ, so the first four steps already produce all four combinations of
    // the two flags.
    for (int i = 0; i < 2000; ++i) {
        transform.SetBypassFlag(i % 2 ? -1 : 0);
        transform.SetLatencyMode(i % 3 ? -1 : 0);
    }
    done.store(true);
    worker.join();
    // With the worker gone the result is predictable: the low 16 bits of 0x10000 are zero, so the
    // flag reads 0 even though the variable started at -1.
    transform.SetBypassFlag(0x10000);
    BOOL flag = -1;
    transform.GetBypassFlag(&flag);
    EXPECT_EQ(flag, 0);
}
