// Quality report of the audio resampler beside libsoxr: passband ripple, stop-band rejection
// and THD+N of a sine, for the conversions the engine performs. Prints a table; asserts nothing.
#include <soxr.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "shared/AudioResampler.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<float> Sine(double hz, int rate, std::size_t frames, double amp = 0.5)
{
    std::vector<float> s(frames);
    for (std::size_t i = 0; i < frames; ++i)
        s[i] = static_cast<float>(amp * std::sin(2 * kPi * hz * static_cast<double>(i) / rate));
    return s;
}

// Feeds one resampler in pieces of up to 4096 frames, so its state carries across the joins.
// Nothing is flushed after the last piece; the measurements read only the middle half of the
// output, so a missing tail does not touch them.
std::vector<float> Ours(const std::vector<float>& in, int from, int to)
{
    CAudioResampler r;
    r.Init(from, to, 1, 1);
    std::vector<float> all, out;
    for (std::size_t i = 0; i < in.size(); i += 4096) {
        const std::size_t n = std::min<std::size_t>(4096, in.size() - i);
        r.PutInput(in.data() + i, n);
        r.GetOutput(out);
        // The whole of out is appended each round, which relies on GetOutput replacing its
        // contents.
        all.insert(all.end(), out.begin(), out.end());
    }
    return all;
}

std::vector<float> Soxr(const std::vector<float>& in, int from, int to)
{
    // The buffer is the expected length plus 16 spare frames: 88,200 frames from 44100 to 48000
    // give 96,000 + 16. The resize below cuts it to what soxr really wrote.
    std::vector<float> out(static_cast<std::size_t>(static_cast<double>(in.size()) * to / from) + 16);
    std::size_t done = 0;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    soxr_oneshot(from, to, 1, in.data(), in.size(), nullptr, out.data(), out.size(), &done, &io, &q, nullptr);
    out.resize(done);
    return out;
}

// Least-squares fit of a sine of angular frequency w (radians per output sample) over the middle
// of y; returns its amplitude and the RMS of what remains.
void Fit(const std::vector<float>& y, double w, double* amp, double* residual)
{
    // Only the middle half is used, so the filter's start and end do not count as error.
    const std::size_t from = y.size() / 4, to = y.size() * 3 / 4;
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    for (std::size_t n = from; n < to; ++n) {
        const double s = std::sin(w * n), c = std::cos(w * n);
        ss += s * s;
        cc += c * c;
        sc += s * c;
        ys += y[n] * s;
        yc += y[n] * c;
    }
    // The phase is unknown, so a sine and a cosine are fitted together by solving the 2x2 normal
    // equations; the amplitude is then the length of (a, b).
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    double r = 0;
    for (std::size_t n = from; n < to; ++n) {
        const double e = y[n] - (a * std::sin(w * n) + b * std::cos(w * n));
        r += e * e;
    }
    *amp = std::sqrt(a * a + b * b);
    *residual = std::sqrt(r / static_cast<double>(to - from));
}

// The floor keeps log10 away from zero, so silence reads as -240 dB.
double Db(double x) { return 20.0 * std::log10(std::max(x, 1e-12)); }

double Rms(const std::vector<float>& y)
{
    double r = 0;
    const std::size_t from = y.size() / 4, to = y.size() * 3 / 4;
    for (std::size_t n = from; n < to; ++n)
        r += static_cast<double>(y[n]) * y[n];
    return std::sqrt(r / static_cast<double>(to - from));
}

// All in dB: ripple is the span between highest and lowest passband gain, stop is a positive
// rejection that stays 0 when not downsampling, and thdn is relative to the sine, so lower is
// better.
struct Row {
    double ripple, stop, thdn;
};

Row Measure(int from, int to, bool ours)
{
    const std::size_t frames = static_cast<std::size_t>(from) * 2;
    // Our step is the truncated ratio, so a sine comes out at f * step / 4096 / from cycles a frame.
    const double perFrame =
        ours ? static_cast<double>((static_cast<std::int64_t>(from) * 4096) / to) / 4096.0 / from : 1.0 / to;
    auto run = [&](double hz) {
        return ours ? Ours(Sine(hz, from, frames), from, to) : Soxr(Sine(hz, from, frames), from, to);
    };
    const double nyquist = std::min(from, to) / 2.0;
    double lo = 1e9, hi = -1e9;
    // For 44100 to 48000 this runs 24 tones from 100 Hz to about 16.9 kHz, below 0.9 * 22050 =
    // 19845 Hz.
    for (double hz = 100; hz < 0.9 * nyquist; hz *= 1.25) {
        double amp, res;
        // The fit needs the exact output frequency. For 44100 to 48000 our step is 3763 (3763.2
        // truncated), so 1000 Hz gives 0.0208322 cycles a frame instead of 0.0208333; fitting the
        // latter would count the drift as residual.
        Fit(run(hz), 2 * kPi * hz * perFrame, &amp, &res);
        lo = std::min(lo, Db(amp / 0.5));
        hi = std::max(hi, Db(amp / 0.5));
    }
    Row row{hi - lo, 0, 0};
    // Tones above the output Nyquist frequency should vanish, so whatever comes out is leakage and
    // plain RMS measures it. From 48000 to 44100 the sweep is the single tone 23152.5 Hz.
    if (to < from) {
        double worst = -300;
        // From 5 % above the output Nyquist frequency up to the input one.
        for (double hz = 1.05 * to / 2.0; hz < from / 2.0 * 0.98; hz *= 1.02)
            worst = std::max(worst, Db(Rms(run(hz)) * std::sqrt(2.0) / 0.5));
        row.stop = -worst;
    }
    double amp, res;
    Fit(run(1000), 2 * kPi * 1000 * perFrame, &amp, &res);
    // The residual is an RMS value, so the amplitude is made one too: 0.0000354 against 0.5 /
    // sqrt(2) = 0.354 gives -80 dB.
    row.thdn = Db(res / (amp / std::sqrt(2.0)));
    return row;
}

} // namespace

int main()
{
    std::printf("%-16s %-8s %14s %18s %10s\n", "conversion", "", "ripple (dB)", "stop band (dB)", "THD+N (dB)");
    const int pairs[][2] = {{44100, 48000}, {48000, 44100}, {96000, 48000}};
    for (const auto& p : pairs) {
        for (bool ours : {true, false}) {
            const Row r = Measure(p[0], p[1], ours);
            char name[32];
            std::snprintf(name, sizeof name, "%d->%d", p[0], p[1]);
            if (p[1] < p[0])
                std::printf("%-16s %-8s %14.3f %18.1f %10.1f\n", name, ours ? "ours" : "soxr", r.ripple, r.stop,
                            r.thdn);
            else
                std::printf("%-16s %-8s %14.3f %18s %10.1f\n", name, ours ? "ours" : "soxr", r.ripple, "-", r.thdn);
        }
    }
    return 0;
}
