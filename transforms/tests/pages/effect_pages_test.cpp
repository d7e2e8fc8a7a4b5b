// The stereo enhancer, echo and distortion pages: their conversion tables, and each
// in a property frame over its transform, where keys on a control change the block.
#include "EffectPages.h"

#include "afx/modal.h"
#include "afx/olectl.h"
#include "com/runtime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

namespace {

// Returns the first descendant with this id, or null if there is none. The callback captures
// nothing, as it must convert to a plain function pointer, so the id and the result travel in s
// through the LPARAM.
HWND FindItem(HWND parent, int id)
{
    struct Search {
        int id;
        HWND found;
    } s{id, nullptr};
    EnumChildWindows(
        parent,
        [](HWND h, LPARAM lp) -> BOOL {
            auto* s = reinterpret_cast<Search*>(lp);
            if (GetDlgCtrlID(h) == s->id) {
                s->found = h;
                // FALSE ends the enumeration at the first match.
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&s));
    return s.found;
}

// B must be the block type of this transform, since its size decides how many bytes are copied.
// GetParameters hands over task memory, which is freed here once copied.
template <class B> B BlockOf(IAudioTransform* t)
{
    BYTE* p = nullptr;
    B b{};
    t->GetParameters(&p);
    std::memcpy(&b, p, sizeof b);
    CoTaskMemFree(p);
    return b;
}

} // namespace

TEST(EffectPages, ConversionTables)
{
    // Echo levels: -401 gives 10^-2 (the tenths dropped), shown -400; -155 gives -15 dB.
    EXPECT_FLOAT_EQ(pages::PositionToLevel(-401), 0.01f);
    EXPECT_EQ(pages::LevelToPosition(0.01f), -400);
    // Positions are tenths of a decibel, 200 * log10(level): -2.005 * 200 = -401. This direction
    // keeps the tenths that PositionToLevel drops.
    EXPECT_EQ(pages::LevelToPosition(static_cast<float>(std::pow(10.0, -2.005))), -401);
    EXPECT_FLOAT_EQ(pages::PositionToLevel(-155), static_cast<float>(std::pow(10.0, -0.75)));
    EXPECT_EQ(pages::LevelToPosition(pages::PositionToLevel(-155)), -150);
    // Distortion: 155 stores +15 dB and shows 150; 0.03 or less shows -300.
    EXPECT_FLOAT_EQ(pages::TenthsDbToGain(155), static_cast<float>(std::pow(10.0, 0.75)));
    // 155 is cut to 15 dB, a gain of 10^0.75 = 5.62, and 200 * 0.75 = 150.
    EXPECT_EQ(pages::GainToTenthsDb(pages::TenthsDbToGain(155)), 150);
    // Unlimited it would be 200 * log10(0.03), about -305; the scale stops at -300.
    EXPECT_EQ(pages::GainToTenthsDb(0.03f), -300);
    // The distortion presets as page positions (drive, output).
    struct Preset {
        float drive, level;
        std::int32_t drivePos, levelPos;
    };
    // 3.981 is 10^0.6, so 200 * 0.6 = 120, and 0.2512 is 10^-0.6, so -120.
    for (const Preset& p :
         {Preset{1.0f, 1.0f, 0, 0}, Preset{3.9810717f, 0.5011872f, 120, -60}, Preset{10.0f, 0.2511886f, 200, -120}}) {
        EXPECT_EQ(pages::GainToTenthsDb(p.drive), p.drivePos);
        EXPECT_EQ(pages::GainToTenthsDb(p.level), p.levelPos);
    }
}

namespace {

// One row of the test below: the page to open over a transform, the item id and key to send, and
// what the transform's block must then hold.
struct FrameCase {
    const char* name;
    const CLSID* transform;
    const CLSID* page;
    int control;
    WPARAM key;
    std::function<void(IAudioTransform*)> check;
};

} // namespace

TEST(EffectPages, ControlsInAPropertyFrameDriveTheirTransforms)
{
    // In decibels the expected echo level 0.01 is -40, and the drive 15.848932, which is 10^1.2,
    // is +24.
    const FrameCase cases[] = {
        {"enhancer", &CLSID_CStereoEnhancementTransform, &CLSID_CStereoEnhancementPage, 289, VK_END,
         [](IAudioTransform* t) { EXPECT_FLOAT_EQ(BlockOf<StereoEnhancementBlock>(t).depth, 1.0f); }},
        {"echo time", &CLSID_CDelayTransform, &CLSID_CDelayPage, 265, VK_HOME,
         [](IAudioTransform* t) { EXPECT_FLOAT_EQ(BlockOf<DelayBlock>(t).timeMs, 0.1f); }},
        {"echo level", &CLSID_CDelayTransform, &CLSID_CDelayPage, 267, VK_HOME,
         [](IAudioTransform* t) { EXPECT_FLOAT_EQ(BlockOf<DelayBlock>(t).echo, 0.01f); }},
        {"distortion drive", &CLSID_CDistortionTransform, &CLSID_CDistortionPage, 339, VK_END,
         [](IAudioTransform* t) { EXPECT_FLOAT_EQ(BlockOf<DistortionBlock>(t).drive, 15.848932f); }},
        {"distortion cut-off", &CLSID_CDistortionTransform, &CLSID_CDistortionPage, 342, VK_END,
         [](IAudioTransform* t) { EXPECT_FLOAT_EQ(BlockOf<DistortionBlock>(t).cutoff, 20000.0f); }},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        CComPtr<IAudioTransform> transform;
        ASSERT_EQ(CoCreateInstance(*c.transform, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioTransform,
                                   reinterpret_cast<void**>(&transform)),
                  S_OK);
        transform->Initialize(44100, 2);
        IUnknown* objects[] = {transform.p};
        // Shows that the handler was called. Without it a frame that returned S_OK and opened no
        // dialog would pass with nothing checked.
        bool ran = false;
        // Installed before the frame opens, because OleCreatePropertyFrame returns only after the
        // dialog is closed. Capturing by reference works for the same reason.
        afx::ModalService::SetDialogHandler([&](HWND sheet) {
            ran = true;
            HWND host = FindItem(sheet, c.control);
            ASSERT_NE(host, nullptr);
            // The id belongs to the host window; the control that takes keys is its child.
            HWND control = GetWindow(host, GW_CHILD);
            ASSERT_NE(control, nullptr);
            SendMessageW(control, WM_KEYDOWN, c.key, 0);
            // Checked before OK is pressed, so the key alone must have changed the block.
            c.check(transform);
            SendDlgItemMessageW(sheet, IDOK, BM_CLICK, 0, 0);
        });
        EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"Effect", 1, objects, 1, c.page, 0, 0, nullptr), S_OK);
        // Removes the handler before the locals it refers to go out of scope.
        afx::ModalService::Reset();
        EXPECT_TRUE(ran);
    }
}
