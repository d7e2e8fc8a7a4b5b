/*
 * Checks the object that passes audio through a chain of transforms and on to a target writer. The
 * test transform either adds its constant to the samples it is given or returns a new array of
 * twice the length, and can end the stream with a block of nines, so the expected output is a
 * matter of small sums. Each table case adds its transforms, sets the target and the format,
 * opens, writes one block and closes, then compares what the collecting target received. A second
 * test checks that calls fail until a usable target is set.
 */
#include "DeviceTestSupport.h"
#include "Zezevezovi5.h"

using namespace devtest;

namespace {

// Adds a constant in place, or returns a new array: the input repeated (longer output);
// its tail is a block of `tail` samples of 9.
class AddTransformImpl : public CComObjectRootEx<CComMultiThreadModelNoCS>, public IAudioTransform {
public:
    // QueryInterface answers for IAudioTransform and IUnknown only, so this object can stand in
    // for something that is no writer in the second test.
    BEGIN_COM_MAP(AddTransformImpl)
    COM_INTERFACE_ENTRY(IAudioTransform)
    END_COM_MAP()
    AddTransformImpl(float add, bool repeat, ULONG tail) : add(add), repeat(repeat), tail(tail) {}
    float add;
    bool repeat;
    ULONG tail;
    LONG rate = 0;
    SHORT channels = 0;
    STDMETHODIMP Transform(SAFEARRAY* in, SAFEARRAY** out) override
    {
        com::AudioBlockView a(in);
        *out = nullptr;
        // With *out left null the result is in the input array itself; the writer has to go on
        // with that array for the next transform.
        if (!repeat) {
            for (std::size_t i = 0; i < a.Count(); ++i)
                a.Data()[i] += add;
            return S_OK;
        }
        *out = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(a.Count() * 2));
        auto* p = static_cast<float*>((*out)->pvData);
        // The index wraps at the input's length: {1, 2, 3} with add 10 becomes {11, 12, 13, 11,
        // 12, 13}, and an in-place add of 1 after it gives the 12, 13, 14 pattern of the table.
        for (std::size_t i = 0; i < a.Count() * 2; ++i)
            p[i] = a.Data()[i % a.Count()] + add;
        return S_OK;
    }
    STDMETHODIMP GetEndOfStream(SAFEARRAY** out) override
    {
        *out = nullptr;
        // Without a tail the call still succeeds and *out stays null, which means no closing block
        // rather than an error.
        if (tail) {
            *out = SafeArrayCreateVector(VT_R4, 0, tail);
            std::fill_n(static_cast<float*>((*out)->pvData), tail, 9.0f);
        }
        return S_OK;
    }
    STDMETHODIMP Initialize(LONG r, SHORT c) override
    {
        rate = r;
        channels = c;
        return S_OK;
    }
    STDMETHODIMP GetPages(CAUUID*) override { return E_NOTIMPL; }
    STDMETHODIMP Reset() override { return S_OK; }
    STDMETHODIMP WriteToStream(IStream*) override { return E_NOTIMPL; }
    STDMETHODIMP ReadFromStream(IStream*) override { return E_NOTIMPL; }
    STDMETHODIMP GetMaxSettingsLength(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetParameters(BYTE**) override { return E_NOTIMPL; }
    STDMETHODIMP SetParameters(BYTE*) override { return E_NOTIMPL; }
    STDMETHODIMP GetName(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP SetSection(LONGLONG, LONGLONG) override { return E_NOTIMPL; }
    STDMETHODIMP GetSection(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
};
using AddTransform = CComObjectStackEx<AddTransformImpl>;

} // namespace

TEST(ProcessWriter, RunsTheChainAndPassesTheLastTail)
{
    struct Case {
        const char* name;
        std::vector<AddTransform*> chain;
        std::vector<float> expected;
        std::size_t tail;
    };
    // These live on the stack and are shared by the cases, so they must be declared before the
    // loop: the writers made in it hold pointers to them.
    AddTransform inPlace(1.0f, false, 0), repeating(10.0f, true, 0), withTail(100.0f, false, 3),
        tailFirst(0.0f, false, 5);
    const std::vector<Case> cases = {
        {"no transforms", {}, {1, 2, 3}, 0},
        {"new array then in place", {&repeating, &inPlace}, {12, 13, 14, 12, 13, 14}, 0},
        {"in place then new array", {&inPlace, &repeating}, {12, 13, 14, 12, 13, 14}, 0},
        // Only the last transform's tail reaches the target.
        {"tail of the last only", {&tailFirst, &withTail}, {101, 102, 103}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CollectingWriter target;
        auto writer = Create<IProcessWriter>(CLSID_CProcessWriter);
        for (auto* t : c.chain)
            ASSERT_EQ(writer->AddTransform(t), S_OK);
        ASSERT_EQ(writer->SetTargetWriter(&target), S_OK);
        // The format is set once the chain and the target are in place, so that this single call
        // has to reach the target and each transform, as the rate checks below confirm.
        ASSERT_EQ(writer->SetFormat(48000, 1), S_OK);
        EXPECT_EQ(target.rate, 48000);
        for (auto* t : c.chain)
            EXPECT_EQ(t->rate, 48000);
        ASSERT_EQ(writer->OpenDevice(), S_OK);
        FloatBlock block(std::vector<float>{1, 2, 3});
        ASSERT_EQ(writer->WriteAudio(block.get()), S_OK);
        ASSERT_EQ(writer->CloseDevice(), S_OK);
        EXPECT_EQ(target.opens, 1);
        EXPECT_EQ(target.closes, 1);
        // A tail arrives as a block of its own after the audio: the last case gives {101, 102,
        // 103} and then {9, 9, 9}.
        ASSERT_EQ(target.blocks.size(), c.tail ? 2u : 1u);
        EXPECT_EQ(target.blocks[0], c.expected);
        if (c.tail) {
            EXPECT_EQ(target.blocks[1], std::vector<float>(c.tail, 9.0f));
        }
    }
}

TEST(ProcessWriter, NeedsATargetWriter)
{
    // The doubles outlive the writer, which holds references to them.
    AddTransform notAWriter(0, false, 0);
    CollectingWriter target;
    auto writer = Create<IProcessWriter>(CLSID_CProcessWriter);
    EXPECT_EQ(writer->SetTargetWriter(nullptr), E_FAIL);
    EXPECT_EQ(writer->SetTargetWriter(&notAWriter), E_FAIL);
    FloatBlock block(std::vector<float>{1});
    // Both attempts above were refused and left no target behind, so writing, opening and closing
    // each fail.
    EXPECT_EQ(writer->WriteAudio(block.get()), E_FAIL);
    EXPECT_EQ(writer->OpenDevice(), E_FAIL);
    EXPECT_EQ(writer->CloseDevice(), E_FAIL);
    EXPECT_EQ(writer->SetTargetWriter(&target), S_OK);
    EXPECT_EQ(writer->SetTargetWriter(&target), S_OK); // the same target again
}
