/*
 * Runs the overlap-add transform base class with a subclass that returns its spectra unmodified,
 * so the output can be predicted from the framing alone. Make configures and initializes a
 * transform, Signal gives interleaved test audio, and Feed pushes it through Transform block by
 * block before draining the rest with GetEndOfStream. Expected works out the same result
 * independently, and the tests compare the two. Queued samples carry over from call to call, so a
 * stream has to be fed in order and flushed once at its end. Further tests cover the flush to a
 * target length, bypass, array lower bounds and rejected settings.
 */
#include "AudioArray.h"
#include "BaseFFTTransform.h"
#include "com/atl/object.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Hands every spectrum back unchanged.
class CIdentitySpectral : public CBaseFFTTransform {
public:
    // Initialize reads requestedN and requestedK, so a test has to assign them before that call;
    // later changes have no effect by themselves.
    std::int32_t requestedN = 64;
    std::int32_t requestedK = 2;
    // Goes up once per ProcessSpectrum call, not once per channel, so it counts frames whatever
    // the channel count.
    int analysed = 0;

    STDMETHODIMP Initialize(LONG rate, SHORT channels) override
    {
        // The base has to accept the rate and channel count first. The result of SetFFTSize is
        // then returned as it is, which is how a rejected N or K becomes visible to the caller of
        // Initialize.
        const HRESULT hr = CBaseFFTTransform::Initialize(rate, channels);
        if (FAILED(hr))
            return hr;
        return SetFFTSize(requestedN, requestedK);
    }
    STDMETHODIMP GetPages(CAUUID*) override { return E_NOTIMPL; }
    STDMETHODIMP WriteToStream(IStream*) override { return S_OK; }
    STDMETHODIMP ReadFromStream(IStream*) override { return S_OK; }
    STDMETHODIMP GetMaxSettingsLength(LONG* n) override
    {
        *n = 0;
        return S_OK;
    }
    // Matches GetMaxSettingsLength: with a length of 0 there is no block to hand out, so the
    // pointer is null and the call still succeeds.
    STDMETHODIMP GetParameters(BYTE** p) override
    {
        *p = nullptr;
        return S_OK;
    }
    STDMETHODIMP GetName(BSTR* name) override
    {
        *name = nullptr;
        return S_OK;
    }

    using CBaseFFTTransform::SetTargetLength;
    using CBaseFFTTransform::SetWindowType;

protected:
    // Queues one output frame per channel from the buffer that came in. With the spectrum
    // unaltered, whatever differs between output and input comes from windowing and framing.
    void ProcessSpectrum(float** spectra) override
    {
        ++analysed;
        for (int c = 0; c < m_channels; ++c)
            AddOutputFrame(spectra[c], c);
    }
};

std::vector<float> Samples(SAFEARRAY* array)
{
    // The vector is a copy, so the result stays valid after the caller destroys the array.
    CAudioArrayAccess a(array);
    return std::vector<float>(a.Data(), a.Data() + a.Count());
}

struct StreamResult {
    std::vector<float> output;
    std::vector<std::size_t> callSizes; // samples returned per Transform call
    std::size_t tail = 0; // samples returned by GetEndOfStream
};

std::vector<float> Signal(std::size_t frames, int channels)
{
    // Samples are interleaved: frame i of channel c is at i * channels + c. Phase and second
    // frequency depend on c, so swapped or mixed channels would not compare equal.
    std::vector<float> x(frames * channels);
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            x[i * channels + c] = std::sin(0.05f * i + c) + 0.3f * std::cos(0.31f * i * (c + 1));
    return x;
}

// Sends x in blocks of blockFrames frames, the last one shorter if need be, then flushes. Output
// from the calls and from the flush is joined in order, while callSizes and tail keep the shares
// apart. Both arrays of each call are destroyed here. The checks are EXPECT because gtest's ASSERT
// macros return without a value and cannot be used in a function that returns one.
StreamResult Feed(CIdentitySpectral& t, const std::vector<float>& x, int channels, std::size_t blockFrames,
                  LONG lowerBound = 0)
{
    StreamResult run;
    for (std::size_t pos = 0; pos < x.size(); pos += blockFrames * channels) {
        // Counted in samples, not frames. With 1000 mono frames in blocks of 300 the calls get
        // 300, 300, 300 and 100.
        const std::size_t n = std::min(blockFrames * channels, x.size() - pos);
        SAFEARRAY* in = SafeArrayCreateVector(VT_R4, lowerBound, static_cast<ULONG>(n));
        {
            // The scope ends the accessor's life before Transform opens the same array.
            CAudioArrayAccess a(in);
            std::copy(x.begin() + pos, x.begin() + pos + n, a.Data());
        }
        SAFEARRAY* out = nullptr;
        EXPECT_EQ(t.Transform(in, &out), S_OK);
        EXPECT_NE(out, nullptr);
        const auto got = Samples(out);
        run.output.insert(run.output.end(), got.begin(), got.end());
        run.callSizes.push_back(got.size());
        SafeArrayDestroy(in);
        SafeArrayDestroy(out);
    }
    SAFEARRAY* tail = nullptr;
    EXPECT_EQ(t.GetEndOfStream(&tail), S_OK);
    const auto rest = Samples(tail);
    run.output.insert(run.output.end(), rest.begin(), rest.end());
    run.tail = rest.size();
    SafeArrayDestroy(tail);
    return run;
}

// What the overlap-add must give, derived from the framing rules alone: each output
// sample is its input times the sum of the Hann bumps (length N / (K / 2), centred in
// each frame) of the frames covering it, starting K - 1 hops before the stream; the
// samples no frame reached come out unprocessed.
std::vector<float> Expected(const std::vector<float>& x, int channels, int n, int k)
{
    const std::size_t frames = x.size() / channels;
    const int hop = n / k;
    std::size_t analysed = 0;
    // The comparison is strict: a frame is taken only while more than n frames are waiting. For
    // 1000 frames, n = 64 and k = 2 the hop is 32; the last pass has 1000 > 29 * 32 + 64 = 992, so
    // analysed ends at 30, 960 frames are processed and 40 stay as they were.
    while (frames > analysed * hop + n)
        ++analysed;
    // A bump is two hops long whatever k is. For n = 64 and k = 4 the hop is 16, the bump 32 and
    // start 16, so it fills samples 16 to 47 of its frame.
    const int bump = n / (k / 2);
    const int start = n / 2 - bump / 2;
    // Starting from a copy of the input leaves the samples past the framed part unprocessed, as
    // the flush returns them.
    std::vector<float> y(x);
    const std::size_t framed = analysed * hop;
    for (std::size_t p = 0; p < std::min(framed, frames); ++p) {
        double w = 0;
        // Signed arithmetic is needed because f starts below zero. For n = 64, k = 4 and p = 0, f
        // = -1 gives offset 0 and f = -2 gives offset 16, so even the first sample lies under two
        // bumps.
        for (long f = -(k - 1); f < static_cast<long>(analysed); ++f) {
            const long offset = static_cast<long>(p) - f * hop - start;
            // The + 1 in both places keeps the bump above zero at its ends, and the sum of two
            // bumps is therefore close to 1 but not equal to it. Offsets 0 and 16 of a 32-sample
            // bump add up to about 1.007, which is why the tests compare with this weight and not
            // with the plain input.
            if (offset >= 0 && offset < bump)
                w += 0.5 - 0.5 * std::cos(2 * M_PI * (offset + 1) / (bump + 1));
        }
        for (int c = 0; c < channels; ++c)
            y[p * channels + c] = static_cast<float>(x[p * channels + c] * w);
    }
    return y;
}

// Returns an initialized transform. The sizes are assigned before Initialize because it passes
// them on to SetFFTSize, and the latency mode is also chosen before the stream starts. A new
// CComObject has a reference count of 0, so the CComPtr takes the first reference and its release
// deletes the object.
CComPtr<CComObject<CIdentitySpectral>> Make(int n, int k, int channels, bool latency)
{
    CComPtr<CComObject<CIdentitySpectral>> t(new CComObject<CIdentitySpectral>());
    t->requestedN = n;
    t->requestedK = k;
    t->SetLatencyMode(latency ? -1 : 0);
    EXPECT_EQ(t->Initialize(44100, static_cast<SHORT>(channels)), S_OK);
    return t;
}

} // namespace

TEST(SpectralBase, IdentityReproducesInputWithTheFramingTotals)
{
    const int n = 64;
    for (int k : {2, 4, 8}) {
        for (int channels : {1, 3}) {
            const auto x = Signal(1000, channels);
            const auto want = Expected(x, channels, n, k);
            for (bool latency : {false, true}) {
                // Covers the whole stream in one call, single frames, a size that does not divide
                // the hop, exactly one frame length, one more than that, and several hops at once.
                // The output must be the same for all of them.
                for (std::size_t block : {1000, 1, 7, 64, 65, 300}) {
                    SCOPED_TRACE("K=" + std::to_string(k) + " ch=" + std::to_string(channels) +
                                 " latency=" + std::to_string(latency) + " block=" + std::to_string(block));
                    auto t = Make(n, k, channels, latency);
                    const StreamResult run = Feed(*t, x, channels, block);
                    // With latency mode on, one frame length of zeros per channel comes first, so
                    // the comparison with want is shifted by that many samples.
                    const std::size_t lead = latency ? static_cast<std::size_t>(n) * channels : 0;
                    ASSERT_EQ(run.output.size(), x.size() + lead);
                    for (std::size_t i = 0; i < lead; ++i)
                        ASSERT_EQ(run.output[i], 0.0f) << i;
                    for (std::size_t i = 0; i < x.size(); ++i)
                        ASSERT_NEAR(run.output[lead + i], want[i], 2e-5f) << i;
                    // A call never returns more than it was given; with the leading
                    // zeros it returns exactly that much.
                    std::size_t given = x.size();
                    for (std::size_t c = 0; c < run.callSizes.size(); ++c) {
                        // The last block may be short, so the expected input size is limited to
                        // what is left of the signal.
                        const std::size_t in = std::min(block * channels, given);
                        given -= in;
                        if (latency) {
                            EXPECT_EQ(run.callSizes[c], in) << c;
                        } else {
                            EXPECT_LE(run.callSizes[c], in) << c;
                        }
                    }
                    if (latency) {
                        // The calls have already returned as many samples as went in, so the flush
                        // has to deliver exactly the amount of the leading zeros.
                        EXPECT_EQ(run.tail, lead);
                    }
                }
            }
        }
    }
}

TEST(SpectralBase, FrameCountsOfALongBlock)
{
    const auto x = Signal(16384, 2);
    auto plain = Make(2048, 2, 2, false);
    StreamResult run = Feed(*plain, x, 2, 16384);
    // The hop is 1024, and after 14 hops 14336 + 2048 is exactly 16384, which is not more than a
    // frame. So 14 frames are analysed, 14336 frames come out, and the remaining 2048 wait for the
    // flush.
    EXPECT_EQ(plain->analysed, 14);
    EXPECT_EQ(run.callSizes[0], 14336u * 2);
    EXPECT_EQ(run.tail, 2048u * 2);
    plain.Release();

    auto latent = Make(2048, 2, 2, true);
    run = Feed(*latent, x, 2, 16384);
    EXPECT_EQ(run.output.size(), 18432u * 2);
    for (std::size_t i = 0; i < 2048u * 2; ++i)
        ASSERT_EQ(run.output[i], 0.0f);
}

TEST(SpectralBase, ShortFirstBlockGivesAnEmptyArray)
{
    auto t = Make(64, 4, 1, false);
    // Exactly N samples are one too few, since a frame needs more than N waiting. The result is an
    // array with no elements rather than a null pointer, which stands for pass-through in other
    // tests.
    SAFEARRAY* in = CreateAudioArray(64);
    SAFEARRAY* out = nullptr;
    EXPECT_EQ(t->Transform(in, &out), S_OK);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(CAudioArrayAccess(out).Count(), 0);
    EXPECT_EQ(t->analysed, 0);
    SafeArrayDestroy(in);
    SafeArrayDestroy(out);
}

TEST(SpectralBase, SynthesisWindowIsZeroOutsideTheBump)
{
    auto t = Make(1024, 4, 1, false);
    const float* s = t->GetSynthesisWindow();
    for (int i = 0; i < 1024; ++i) {
        // For N = 1024 and K = 4 the bump is 1024 / 2 = 512 samples long and starts at 512 - 256 =
        // 256, so it ends at 767.
        if (i < 256 || i > 767)
            EXPECT_EQ(s[i], 0.0f) << i;
        else
            EXPECT_GT(s[i], 0.0f) << i;
    }
    t.Release();

    // A Hann analysis window is 0 at its first sample: the synthesis there is 0, not a
    // division by zero.
    CComPtr<CComObject<CIdentitySpectral>> hann(new CComObject<CIdentitySpectral>());
    hann->SetWindowType(2);
    hann->Initialize(44100, 1);
    for (int i = 0; i < 64; ++i)
        EXPECT_TRUE(std::isfinite(hann->GetSynthesisWindow()[i])) << i;
    EXPECT_EQ(hann->GetSynthesisWindow()[0], 0.0f);
}

TEST(SpectralBase, TargetLengthIsExactAndPaddedWithZeros)
{
    // The flush takes from the output queue what the target still needs ahead of the
    // unframed input queue; when the output queue holds less, silence fills the gap
    // rather than stale ring-buffer data.
    const auto x = Signal(30000, 2);
    auto plain = Make(2048, 4, 2, false);
    const StreamResult ref = Feed(*plain, x, 2, 16384);
    plain.Release();

    auto t = Make(2048, 4, 2, false);
    t->SetTargetLength(44100);
    const StreamResult run = Feed(*t, x, 2, 16384);
    ASSERT_EQ(run.output.size(), 44100u * 2);
    // Closed form of the loop in Expected, the - 1 standing for its strict comparison: 27951 / 512
    // + 1 = 55 frames. That processes 28160 frames and leaves 1840 unframed, so 44100 - 28160 -
    // 1840 = 14100 frames of silence go between them.
    const std::size_t analysed = (30000 - 2048 - 1) / 512 + 1;
    const std::size_t unframed = (30000 - analysed * 512) * 2;
    // The reference run has no target length, so its output without the unframed end is just the
    // processed part.
    const std::size_t framed = ref.output.size() - unframed;
    for (std::size_t i = 0; i < framed; ++i)
        ASSERT_EQ(run.output[i], ref.output[i]) << i;
    for (std::size_t i = framed; i < run.output.size() - unframed; ++i)
        ASSERT_EQ(run.output[i], 0.0f) << i;
    for (std::size_t i = 0; i < unframed; ++i)
        ASSERT_EQ(run.output[run.output.size() - unframed + i], x[x.size() - unframed + i]) << i;
}

TEST(SpectralBase, BypassLeavesTheStreamWhereItWas)
{
    const auto x = Signal(4000, 2);
    auto reference = Make(256, 4, 2, false);
    const StreamResult ref = Feed(*reference, x, 2, 500);
    reference.Release();

    auto t = Make(256, 4, 2, false);
    StreamResult run;
    // Appends the output to run and destroys it, but returns the input array, which the caller
    // then owns and must destroy. The bypass step needs it to look at the samples after the call.
    auto feedOne = [&](std::size_t from, std::size_t frames) {
        SAFEARRAY* in = CreateAudioArray(static_cast<LONG>(frames * 2), x.data() + from * 2);
        SAFEARRAY* out = nullptr;
        EXPECT_EQ(t->Transform(in, &out), S_OK);
        const auto got = Samples(out);
        run.output.insert(run.output.end(), got.begin(), got.end());
        SafeArrayDestroy(out);
        return in;
    };
    SafeArrayDestroy(feedOne(0, 2000));
    t->SetBypassFlag(-1);
    // Repeats the first 500 frames in the middle of the stream. Had they entered the queues, the
    // samples after them would no longer match the reference.
    SAFEARRAY* bypassed = feedOne(0, 500);
    const auto untouched = Samples(bypassed);
    for (std::size_t i = 0; i < untouched.size(); ++i)
        ASSERT_EQ(untouched[i], x[i]) << i;
    SafeArrayDestroy(bypassed);
    t->SetBypassFlag(0x10000); // only the low 16 bits count: off
    SafeArrayDestroy(feedOne(2000, 2000));
    SAFEARRAY* tail = nullptr;
    t->GetEndOfStream(&tail);
    const auto rest = Samples(tail);
    run.output.insert(run.output.end(), rest.begin(), rest.end());
    SafeArrayDestroy(tail);
    // The reference never saw the 1000 bypassed samples, so the sizes agree only if the bypassed
    // call returned none of its own. The two runs also use different block sizes, 500 and 2000
    // frames, and still have to agree exactly.
    ASSERT_EQ(run.output.size(), ref.output.size());
    for (std::size_t i = 0; i < ref.output.size(); ++i)
        ASSERT_EQ(run.output[i], ref.output[i]) << i;
}

TEST(SpectralBase, NonZeroLowerBoundMatchesZero)
{
    const auto x = Signal(700, 2);
    auto a = Make(64, 4, 2, false);
    auto b = Make(64, 4, 2, false);
    const StreamResult zero = Feed(*a, x, 2, 100, 0);
    // Both runs use the same blocks, so only the lower bound differs and the outputs can be
    // compared for exact equality.
    const StreamResult shifted = Feed(*b, x, 2, 100, -17);
    EXPECT_EQ(zero.output, shifted.output);
}

TEST(SpectralBase, BadSizesAndChannelCountsPassAudioThrough)
{
    struct Case {
        int n, k, channels;
        // 1000 and 3 are not powers of two, K = 1 would make K / 2 zero, and N = 4 with K = 8
        // would make the hop zero. The last two cases have valid sizes but 9 and 0 channels.
        HRESULT init;
    } cases[] = {{1000, 2, 2, E_INVALIDARG}, {1024, 3, 2, E_INVALIDARG}, {1024, 1, 2, E_INVALIDARG},
                 {4, 8, 2, E_INVALIDARG},    {1024, 4, 9, E_INVALIDARG}, {1024, 4, 0, E_INVALIDARG}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + "/" + std::to_string(c.k) + "/" + std::to_string(c.channels));
        CComPtr<CComObject<CIdentitySpectral>> t(new CComObject<CIdentitySpectral>());
        t->requestedN = c.n;
        t->requestedK = c.k;
        EXPECT_EQ(t->Initialize(44100, static_cast<SHORT>(c.channels)), c.init);
        const auto x = Signal(5000, 2);
        SAFEARRAY* in = CreateAudioArray(static_cast<LONG>(x.size()), x.data());
        // A non-null start value shows that Transform writes the null itself. Null together with
        // S_OK means that no new array was made and the input, checked below to be unchanged, is
        // the result.
        SAFEARRAY* out = reinterpret_cast<SAFEARRAY*>(1);
        EXPECT_EQ(t->Transform(in, &out), S_OK);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(Samples(in), x);
        SafeArrayDestroy(in);
        SAFEARRAY* tail = reinterpret_cast<SAFEARRAY*>(1);
        EXPECT_EQ(t->GetEndOfStream(&tail), S_OK);
        EXPECT_EQ(tail, nullptr);
    }
}
