// The analysis windows at the editor's FFT sizes against scipy (periodic Hamming, Hann,
// Blackman and four-term Blackman-Harris, symmetric Kaiser), with the edge values the
// spectral analysis relies on, and I0 against scipy.special.i0.
#include "shared/AnalysisWindows.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// scipy's window of `type` and `n` points (Kaiser with `beta`), as doubles.
std::vector<double> Scipy(int type, int n, double beta)
{
    // The process id keeps test processes running at the same time out of each other's directory.
    const fs::path dir = fs::temp_directory_path() / ("windows_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path out = dir / "w.f64";
    // Indexed by window type. The named types start at 1, so the empty entry only fills slot 0.
    const char* names[] = {"", "hamming", "hann", "blackman", "blackmanharris"};
    // scipy takes a window with a parameter as a tuple, hence the different form for Kaiser.
    // fftbins=False asks for the symmetric window and True for the periodic one.
    const std::string spec = type == 5
                                 ? "('kaiser', " + std::to_string(beta) + "), " + std::to_string(n) + ", fftbins=False"
                                 : "'" + std::string(names[type]) + "', " + std::to_string(n) + ", fftbins=True";
    const std::string cmd = "/usr/bin/python3 -c \"import scipy.signal as s, numpy as np; "
                            "np.asarray(s.get_window(" +
                            spec + "), dtype=np.float64).tofile('" + out.string() + "')\"";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::vector<double> v(static_cast<size_t>(n), NAN);
    // tofile writes bare doubles in native byte order with no header, so n * 8 bytes can be read
    // straight into the vector.
    std::ifstream(out, std::ios::binary).read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(n * 8));
    fs::remove_all(dir);
    return v;
}

} // namespace

TEST(AnalysisWindows, MatchScipyAtTheAnalysisSizes)
{
    struct Case {
        int type, n;
        double beta;
    };
    // The 131072-point cases show whether error builds up over a long window, and the last case
    // covers a Kaiser window with beta 0.
    for (const Case c : {Case{1, 2048, 0}, Case{2, 1024, 0}, Case{3, 4096, 0}, Case{4, 1024, 0}, Case{5, 1024, 8.0},
                         Case{5, 131072, 8.0}, Case{1, 131072, 0}, Case{5, 4096, 0.0}}) {
        SCOPED_TRACE("type " + std::to_string(c.type) + ", " + std::to_string(c.n) + " points");
        const std::vector<double> want = Scipy(c.type, c.n, c.beta);
        // No window comes near -7, so a point MakeWindow failed to write would far exceed the
        // tolerance.
        std::vector<float> w(static_cast<size_t>(c.n), -7.0f);
        MakeWindow(c.type, w.data(), c.n, static_cast<float>(c.beta));
        // Keeping only the largest deviation gives one failure per case instead of one per point.
        double worst = 0;
        for (int i = 0; i < c.n; ++i)
            worst = std::max(worst, std::fabs(w[i] - want[i]));
        EXPECT_LT(worst, 2e-6);
    }
}

TEST(AnalysisWindows, EdgeValues)
{
    std::vector<float> w(4);
    MakeWindow(WindowHann, w.data(), 4, 0.0f);
    // These are the values of a periodic window, 0.5 - 0.5 * cos(2 * pi * i / 4). A symmetric Hann
    // window of four points would be 0, 0.75, 0.75, 0.
    EXPECT_EQ(w, (std::vector<float>{0.0f, 0.5f, 1.0f, 0.5f}));
    std::vector<float> h(1024);
    MakeWindow(WindowHamming, h.data(), 1024, 0.0f);
    // The edge is 0.54 - 0.46 = 0.08. In a periodic window the peak falls exactly on n / 2, here
    // 512, where the terms add up to 1.
    EXPECT_NEAR(h[0], 0.08f, 1e-7);
    EXPECT_NEAR(h[512], 1.0f, 1e-7);
    MakeWindow(WindowBlackmanHarris, h.data(), 1024, 0.0f);
    // The four terms nearly cancel at the edge: 0.35875 - 0.48829 + 0.14128 - 0.01168 = 0.00006.
    EXPECT_NEAR(h[0], 0.00006f, 1e-7);
    EXPECT_NEAR(h[512], 1.0f, 1e-7);
    MakeWindow(WindowKaiser, h.data(), 1024, 0.0f);
    EXPECT_EQ(h, std::vector<float>(1024, 1.0f)) << "beta 0: all ones";
    // 0 and 6 lie just outside the types 1 to 5, and for them the buffer must be left as it was.
    for (int type : {0, 6}) {
        std::vector<float> untouched(16, 3.0f);
        MakeWindow(type, untouched.data(), 16, 8.0f);
        EXPECT_EQ(untouched, std::vector<float>(16, 3.0f)) << type;
    }
}

TEST(AnalysisWindows, BesselI0)
{
    EXPECT_EQ(static_cast<double>(BesselI0(0.0L)), 1.0);
    EXPECT_NEAR(static_cast<double>(BesselI0(3.75L)), 9.1189, 1e-4);
    // scipy.special.i0 at both sides of the breakpoint and far out (the approximations hold
    // to about 2e-7 relative).
    for (double x : {0.5, 3.7499, 3.75, 8.0, 30.0}) {
        SCOPED_TRACE(x);
        const std::string cmd =
            "/usr/bin/python3 -c \"import scipy.special as s; print(repr(float(s.i0(" + std::to_string(x) + "))))\"";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        // If the output cannot be parsed, want stays NaN and the comparison below fails too.
        double want = NAN;
        EXPECT_EQ(fscanf(p, "%lf", &want), 1);
        pclose(p);
        // The tolerance scales with the value because I0 grows roughly exponentially: about 2e-7
        // is allowed at 0.5, but about 1.6e5 at 30, where I0 is near 7.8e11.
        EXPECT_NEAR(static_cast<double>(BesselI0(x)), want, 2e-7 * want);
    }
}
