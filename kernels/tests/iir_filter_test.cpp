// IIR states and filtering against scipy's lfilter and sosfilt.
#include <kernels/kernels.h>

#include "filters/FilterInternal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Samples in each reference signal. The files carry no header, so this must agree with what the
// script writes.
constexpr int kLen = 3000;

// Removes the reference folder when the test program ends.
struct FolderRemover {
    // Stays empty when no folder was made, and then nothing is removed.
    std::string path;
    ~FolderRemover()
    {
        if (!path.empty())
            std::filesystem::remove_all(path);
    }
};

// Runs the reference script once per process and returns its output folder.
const std::string& ReferenceDir()
{
    // Static, so the folder outlives the individual tests and is removed when the program's
    // statics are destroyed.
    static FolderRemover remover;
    static const std::string dir = [] {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
        // made points into it, which is why the results are returned as string copies.
        char tmpl[] = "/tmp/iir_reference_XXXXXX";
        const char* made = mkdtemp(tmpl);
        if (made == nullptr)
            return std::string();
        const std::string script = std::string(KERNELS_TEST_DIR) + "/iir_reference.py";
        // The configured interpreter may lack scipy (a version manager's shim); Debian's has it.
        for (const char* py : {KERNELS_PYTHON, "/usr/bin/python3"}) {
            // The quotes keep paths with spaces together. Error output is dropped because a
            // failing first interpreter is an expected case.
            const std::string cmd = std::string("\"") + py + "\" \"" + script + "\" \"" + made + "\" 2>/dev/null";
            if (std::system(cmd.c_str()) == 0)
                return std::string(made);
        }
        // Neither interpreter worked: the folder is still handed over for removal, and the empty
        // result tells the tests that there is no reference data.
        remover.path = made;
        return std::string();
    }();
    if (!dir.empty())
        remover.path = dir;
    return dir;
}

// Builds each double from eight bytes, lowest first, so the result does not depend on the byte
// order of the machine. A file that cannot be opened gives an empty vector, and leftover bytes at
// the end are dropped.
std::vector<double> ReadAll(const std::string& name)
{
    std::ifstream in(ReferenceDir() + "/" + name, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<double> v(bytes.size() / 8);
    for (size_t i = 0; i < v.size(); ++i) {
        uint64_t bits = 0;
        // The cast through unsigned char matters where char is signed: a byte of 0x80 would
        // otherwise widen with its upper bits set and spoil the bytes already placed above it.
        for (int b = 0; b < 8; ++b)
            bits |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[8 * i + b])) << (8 * b);
        std::memcpy(&v[i], &bits, 8);
    }
    return v;
}

// One reference run: y is the output from a zero delay line, yzi the output for the same x when
// the delay line starts as zi.
struct Case {
    std::vector<double> taps; // IirCreate layout or sections
    std::vector<double> x, y, zi, yzi;
};

// Cuts the file into consecutive parts, so the order of the take calls is the file format. Order 2
// needs 6 taps, 2 delay values and three signals of 3000, which is 9008 doubles; take does not
// check the length itself.
Case LoadDirect(int n)
{
    const std::vector<double> all = ReadAll("direct_" + std::to_string(n) + ".bin");
    Case c;
    size_t at = 0;
    auto take = [&](size_t count) {
        std::vector<double> part(all.begin() + at, all.begin() + at + count);
        at += count;
        return part;
    };
    c.taps = take(2 * n + 2);
    c.x = take(kLen);
    c.y = take(kLen);
    c.zi = take(n);
    c.yzi = take(kLen);
    return c;
}

// The same layout with 6 taps and 2 delay values per section: two sections need 12 + 4 + 9000 =
// 9016 doubles.
Case LoadSos(int k)
{
    const std::vector<double> all = ReadAll("sos_" + std::to_string(k) + ".bin");
    Case c;
    size_t at = 0;
    auto take = [&](size_t count) {
        std::vector<double> part(all.begin() + at, all.begin() + at + count);
        at += count;
        return part;
    };
    c.taps = take(6 * k);
    c.x = take(kLen);
    c.y = take(kLen);
    c.zi = take(2 * k);
    c.yzi = take(kLen);
    return c;
}

// Largest deviation relative to the peak of want, so one tolerance serves filters of different
// gain. want needs a non-zero sample, and got must be at least as long.
double MaxError(const std::vector<double>& got, const std::vector<double>& want)
{
    double peak = 0, err = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        peak = std::fmax(peak, std::fabs(want[i]));
        err = std::fmax(err, std::fabs(got[i] - want[i]));
    }
    return err / peak;
}

// Filters x in calls of the given lengths (repeated until done), optionally in place.
std::vector<double> FilterInCalls(IirState* state, const std::vector<double>& x, const std::vector<int>& calls,
                                  bool inPlace)
{
    std::vector<double> y(x.size());
    // Works on a copy, so the caller's x stays intact for the next combination.
    if (inPlace)
        y = x;
    size_t done = 0;
    for (size_t c = 0; done < x.size(); ++c) {
        // The last call is cut to what is left. With {5, 9, 2}, 187 rounds cover 2992 samples,
        // then come 5 and a 9 shortened to 3.
        const int len = std::min<int>(calls[c % calls.size()], static_cast<int>(x.size() - done));
        const double* src = inPlace ? y.data() + done : x.data() + done;
        // The state carries the delay line from one call to the next, so the joined output has to
        // match a single run over the whole signal.
        EXPECT_EQ(IirFilter(src, y.data() + done, len, state), StatusOk);
        done += len;
    }
    return y;
}

// Call patterns: per-sample method only (short calls), block method, a mix of both.
const std::vector<std::vector<int>> kCallPatterns = {{3000}, {1}, {7, 100, 1024, 500, 33, 1336}, {5, 9, 2}};

TEST(IirFilter, DirectFormMatchesLfilterForOrdersOneToEight)
{
    ASSERT_FALSE(ReferenceDir().empty()) << "the scipy reference script did not run";
    for (int n = 1; n <= 8; ++n) {
        const Case c = LoadDirect(n);
        ASSERT_EQ(c.yzi.size(), static_cast<size_t>(kLen));
        // The method depends on the length against 4N, so a pattern can mean different things by
        // order: {5, 9, 2} mixes both methods at order 1 but stays per-sample from order 3 on. At
        // order 8 the length 33 is just over the limit of 32.
        for (const auto& calls : kCallPatterns) {
            for (bool inPlace : {false, true}) {
                for (bool withDelay : {false, true}) {
                    IirState* state = nullptr;
                    // A new state for each combination, because filtering changes the delay line.
                    // A null delay line starts it at zero.
                    ASSERT_EQ(IirCreate(&state, c.taps.data(), n, withDelay ? c.zi.data() : nullptr), StatusOk);
                    const std::vector<double> y = FilterInCalls(state, c.x, calls, inPlace);
                    EXPECT_LT(MaxError(y, withDelay ? c.yzi : c.y), 1e-9)
                        << "order " << n << " first call " << calls[0] << " in place " << inPlace << " delay "
                        << withDelay;
                    EXPECT_EQ(IirRelease(state), StatusOk);
                }
            }
        }
    }
}

// The same combinations as the direct form, but the state is built from k second-order sections,
// and the delay line holds two values for each of them.
TEST(IirFilter, CascadeMatchesSosfilt)
{
    ASSERT_FALSE(ReferenceDir().empty()) << "the scipy reference script did not run";
    for (int k : {2, 3, 4}) {
        const Case c = LoadSos(k);
        ASSERT_EQ(c.yzi.size(), static_cast<size_t>(kLen));
        for (const auto& calls : kCallPatterns) {
            for (bool inPlace : {false, true}) {
                for (bool withDelay : {false, true}) {
                    IirState* state = nullptr;
                    ASSERT_EQ(kern::IirCreateCascade(&state, c.taps.data(), k, withDelay ? c.zi.data() : nullptr),
                              StatusOk);
                    const std::vector<double> y = FilterInCalls(state, c.x, calls, inPlace);
                    EXPECT_LT(MaxError(y, withDelay ? c.yzi : c.y), 1e-9)
                        << "sections " << k << " first call " << calls[0] << " in place " << inPlace << " delay "
                        << withDelay;
                    EXPECT_EQ(IirRelease(state), StatusOk);
                }
            }
        }
    }
}

// The filter is y[n] = x[n] + 0.5 * y[n-1], so an impulse gives 1, 0.5, 0.25 and so on. Powers of
// two are exact in a double, which allows comparison without a tolerance.
TEST(IirFilter, OnePoleImpulseIsExactOnBothMethods)
{
    const double taps[4] = {1, 0, 1, -0.5};
    for (int len : {10, 3}) { // 10 > 4N takes the block method, 3 the per-sample one
        IirState* state = nullptr;
        ASSERT_EQ(IirCreate(&state, taps, 1, nullptr), StatusOk);
        std::vector<double> x(10, 0.0), y(10);
        x[0] = 1;
        for (int at = 0; at < 10; at += len)
            IirFilter(x.data() + at, y.data() + at, std::min(len, 10 - at), state);
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(y[i], std::ldexp(1.0, -i));
        const auto* rec = reinterpret_cast<const kern::IirRecord*>(state);
        // After ten samples the delay line holds half of the last output: 0.5 * 2^-9 = 2^-10. Both
        // methods must leave the same value, or a later call would continue wrongly.
        EXPECT_EQ(kern::IirArray<double>(rec, rec->delayLine)[0], std::ldexp(1.0, -10));
        EXPECT_EQ(kern::IirArray<double>(rec, rec->delayLine)[1], 0.0); // the sentinel
        IirRelease(state);
    }
}

TEST(IirState, TablesNormaliseByTheReciprocal)
{
    // a = (2, -2, 0.5) normalises to (1, -1, 0.25): rows (1, .75, .5, .3125), (-.25, -.25, -.1875, -.125).
    const double taps[6] = {3, 0, 0, 2, -2, 0.5};
    IirState* state = nullptr;
    ASSERT_EQ(IirCreate(&state, taps, 2, nullptr), StatusOk);
    const auto* rec = reinterpret_cast<const kern::IirRecord*>(state);
    // The record stores where its arrays lie, and IirArray turns that into a pointer.
    const double* la = kern::IirArray<double>(rec, rec->lookAhead);
    // With h the impulse response of 1/a, here 1, 1, 0.75, 0.5, 0.3125, the first row is h1 to h4
    // and the second is -0.25 times h0 to h3. The last twelve values are h0 to h3, then the same
    // shifted right by one and by two places with zeros in front.
    const double want[20] = {1,    0.75, 0.5, 0.3125, -0.25, -0.25, -0.1875, -0.125, 1, 1,
                             0.75, 0.5,  0,   1,      1,     0.75,  0,       0,      1, 1};
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(la[i], want[i]) << i;
    EXPECT_EQ(kern::IirArray<double>(rec, rec->taps)[0], 3 * 0.5);
    IirRelease(state);

    const double tenth[4] = {3, 0, 10, 0}; // b0' = 3 * (1/10), not 3/10
    ASSERT_EQ(IirCreate(&state, tenth, 1, nullptr), StatusOk);
    rec = reinterpret_cast<const kern::IirRecord*>(state);
    // 3 * 0.1 rounds to this value while 3 / 10 rounds to 0.3, so the exact comparison tells the
    // two ways of normalising apart.
    EXPECT_EQ(kern::IirArray<double>(rec, rec->taps)[0], 0.30000000000000004);
    IirRelease(state);
}

// Pointers are checked before numbers: null taps with order 0 report the pointer, not the order.
TEST(IirState, BadInputIsRefusedAndChangesNothing)
{
    const double taps[4] = {1, 0.5, 1, -0.5};
    IirState* state = nullptr;
    EXPECT_EQ(IirCreate(nullptr, taps, 1, nullptr), StatusNullPointer);
    EXPECT_EQ(IirCreate(&state, nullptr, 0, nullptr), StatusNullPointer);
    EXPECT_EQ(IirCreate(&state, taps, 0, nullptr), StatusIirOrderError);
    EXPECT_EQ(IirCreate(&state, taps, -3, nullptr), StatusIirOrderError);
    // A huge order is refused before anything is sized in 32 bits.
    EXPECT_EQ(IirCreate(&state, taps, INT32_MAX, nullptr), StatusAllocFailed);
    EXPECT_EQ(state, nullptr);

    // Both zeros compare equal to 0, so the sign must not let one through. A NaN compares unequal
    // to 0 and is accepted further down.
    for (double a0 : {0.0, -0.0}) {
        const double zero[4] = {1, 0, a0, 0};
        // Starts non-null so that the check below proves IirCreate cleared it.
        IirState* out = reinterpret_cast<IirState*>(&state); // any non-null value
        EXPECT_EQ(IirCreate(&out, zero, 1, nullptr), StatusZeroCoefficient);
        EXPECT_EQ(out, nullptr) << "a refused state must not reach the caller";
    }
    const double nanA0[4] = {1, 0, NAN, 0};
    ASSERT_EQ(IirCreate(&state, nanA0, 1, nullptr), StatusOk);
    IirRelease(state);

    ASSERT_EQ(IirCreate(&state, taps, 1, nullptr), StatusOk);
    const auto* rec = reinterpret_cast<const kern::IirRecord*>(state);
    const double one = 1.0;
    double y = 7;
    // Puts something in the delay line: b1 * 1 + 0.5 * y = 0.5 + 0.5 = 1. If a refused call
    // cleared the history, the comparison with the copy would show it.
    IirFilter(&one, &y, 1, state);
    // Copies the raw bytes of the record and what follows it, so a partial update of a table is
    // noticed as well. The range has to stay inside the state's allocation.
    std::vector<unsigned char> before(reinterpret_cast<const unsigned char*>(rec),
                                      reinterpret_cast<const unsigned char*>(rec) + 8400);
    const double badTaps[4] = {5, 5, 0, 5};
    EXPECT_EQ(IirSetTaps(badTaps, state), StatusZeroCoefficient);
    EXPECT_EQ(IirSetTaps(nullptr, state), StatusNullPointer);
    EXPECT_EQ(IirSetTaps(taps, nullptr), StatusNullPointer);
    double out = 9;
    EXPECT_EQ(IirFilter(&one, &out, 0, state), StatusSizeError);
    // Null again comes before the length: this call is wrong in both ways and reports the pointer.
    EXPECT_EQ(IirFilter(nullptr, &out, 0, state), StatusNullPointer);
    EXPECT_EQ(IirFilter(&one, nullptr, 1, state), StatusNullPointer);
    EXPECT_EQ(IirFilter(&one, &out, 1, nullptr), StatusNullPointer);
    EXPECT_EQ(out, 9);
    EXPECT_EQ(IirSetDelayLine(nullptr, nullptr), StatusNullPointer);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), reinterpret_cast<const unsigned char*>(rec)));

    // Stands in for an object of another kind. It lives on the stack, so IirRelease has to refuse
    // it before freeing, and the other calls before they use its contents.
    uint32_t foreign[16] = {0x12345678u};
    EXPECT_EQ(IirRelease(reinterpret_cast<IirState*>(foreign)), StatusKindMismatch);
    EXPECT_EQ(IirFilter(&one, &out, 1, reinterpret_cast<IirState*>(foreign)), StatusKindMismatch);
    EXPECT_EQ(IirSetTaps(taps, reinterpret_cast<IirState*>(foreign)), StatusKindMismatch);
    EXPECT_EQ(IirSetDelayLine(reinterpret_cast<IirState*>(foreign), nullptr), StatusKindMismatch);
    IirRelease(state);
}

TEST(IirState, RejectedCascadeTapsLeaveEverySectionAsItWas)
{
    const double good[12] = {1, 0.2, 0.1, 1, -0.3, 0.1, 2, 0.4, 0.2, 2, -0.6, 0.2};
    IirState* state = nullptr;
    ASSERT_EQ(kern::IirCreateCascade(&state, good, 2, nullptr), StatusOk);
    const auto* rec = reinterpret_cast<const kern::IirRecord*>(state);
    // 48 + 8 * 78 = 672 bytes, for two sections. The sum has to follow the state's layout if that
    // changes.
    const size_t bytes = 48 + 8 * (10 + 4 + 12 + 40 + 12);
    std::vector<unsigned char> before(reinterpret_cast<const unsigned char*>(rec),
                                      reinterpret_cast<const unsigned char*>(rec) + bytes);
    // The first section is valid, the second has b0 = 0: nothing may change.
    const double bad[12] = {3, 0.1, 0.1, 1, -0.1, 0.1, 0, 0.4, 0.2, 2, -0.6, 0.2};
    // The sections must be checked before the first one is written, or its b0 would already have
    // changed from 1 to 3. Here a0 of the second section is 2, so the status comes from b0.
    EXPECT_EQ(IirSetTaps(bad, state), StatusZeroCoefficient);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), reinterpret_cast<const unsigned char*>(rec)));

    // A section of b = (1, 0, 0), a = (1, 0, 0) passes its input through.
    const double unit[6] = {1, 0, 0, 1, 0, 0};
    IirState* pass = nullptr;
    ASSERT_EQ(kern::IirCreateCascade(&pass, unit, 1, nullptr), StatusOk);
    std::vector<double> x = {0.5, -1, 2, 0.25, 3, -7, 1, 1, 0, 4};
    std::vector<double> y(x.size());
    IirFilter(x.data(), y.data(), 10, pass);
    // With no feedback and no delayed input the delay line stays zero, so the output must equal
    // the input exactly.
    EXPECT_EQ(y, x);
    IirRelease(pass);
    IirRelease(state);
}

// Shows that a NaN spreads through the feedback: output 3 is NaN, half of it goes into the delay
// line, and later outputs stay NaN although their inputs are 1.
TEST(IirFilter, NanStaysInTheHistoryUntilTheDelayLineIsReset)
{
    const double taps[4] = {1, 0, 1, -0.5};
    IirState* state = nullptr;
    ASSERT_EQ(IirCreate(&state, taps, 1, nullptr), StatusOk);
    std::vector<double> x(20, 1.0), y(20);
    x[3] = NAN;
    IirFilter(x.data(), y.data(), 20, state);
    for (int i = 3; i < 20; ++i)
        EXPECT_TRUE(std::isnan(y[i]));
    // A null delay line resets the history to zero and keeps the taps. The next output is then 1 *
    // 1 + 0 = 1.
    ASSERT_EQ(IirSetDelayLine(state, nullptr), StatusOk);
    const double one = 1;
    IirFilter(&one, y.data(), 1, state);
    EXPECT_EQ(y[0], 1.0);
    IirRelease(state);
}

} // namespace
