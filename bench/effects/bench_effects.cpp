// Each effect over one 10-minute stereo 16-bit 44.1 kHz file made by sox, read
// once into memory and run on one thread in the editor's blocks of 16384 frames
// through IAudioTransform, beside its sox peer on the same file (ffmpeg's stereowiden
// for the enhancer, which sox lacks), and the system effect wrapper over swh's LADSPA amp
// beside sox's ladspa effect on the same plug-in. Prints our time, the peer's, the ratio
// ours / (peer - peer's pass-through) and our real-time factor.
//
// bench_effects [minutes]   (default 10)
#include "AudioArray.h"
#include "DXTransform.h"
#include "ServerModule.h"
#include "TransformClasses.h"
#include "dshow/ladspa_filters.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Times the whole shell command by the wall clock, process start and file reading included, which
// is why main also times a pass-through to subtract. A command that exits non-zero ends the
// benchmark, so the time of a failed peer never reaches the table.
double TimeCommand(const std::string& command)
{
    const auto start = Clock::now();
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
    return Seconds(start, Clock::now());
}

// The data chunk of a 16-bit PCM WAV that sox wrote, as floats.
std::vector<float> ReadWav(const std::string& path)
{
    // Reads the whole file into memory, then walks its chunks until the one marked "data", so
    // other chunks ahead of it do no harm.
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The first 12 bytes are the RIFF mark, the file size and the WAVE mark; the first chunk
    // header follows them.
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        // Chunk sizes are little-endian. The bytes pass through uint8_t so that a negative char
        // does not spread its sign over the higher bits, and the top byte is widened to uint32_t
        // because a value of 128 or more shifted by 24 would not fit an int.
        const std::uint32_t size = static_cast<std::uint8_t>(bytes[at + 4]) |
                                   static_cast<std::uint8_t>(bytes[at + 5]) << 8 |
                                   static_cast<std::uint8_t>(bytes[at + 6]) << 16 |
                                   static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 7])) << 24;
        if (std::memcmp(&bytes[at], "data", 4) == 0) {
            // The size in the header is capped at the bytes that follow it, so a truncated file
            // gives fewer samples instead of a read past the end. Halving turns bytes into 16-bit
            // samples and drops an odd last byte.
            const std::size_t n = std::min<std::size_t>(size, bytes.size() - at - 8) / 2;
            std::vector<float> samples(n);
            for (std::size_t i = 0; i < n; ++i) {
                const auto lo = static_cast<std::uint8_t>(bytes[at + 8 + 2 * i]);
                const auto hi = static_cast<std::uint8_t>(bytes[at + 9 + 2 * i]);
                // The cast to int16_t restores the sign: bytes FF FF make 65535, which becomes -1
                // and then about -0.00003. The range is -1.0 (from -32768) to just under 1.0
                // (32767 / 32768).
                samples[i] = static_cast<float>(static_cast<std::int16_t>(lo | hi << 8)) / 32768.0f;
            }
            return samples;
        }
        // RIFF chunks are padded to an even length, and the pad byte is not counted in the size: a
        // chunk of 5 bytes moves on by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    std::fprintf(stderr, "no data in %s\n", path.c_str());
    std::exit(1);
}

// Gets the class factory straight from the module instead of through CoCreateInstance, so the loop
// over the cases can run before CoInitialize is called. A null result means the effect could not
// be made, and the caller prints "not built" and goes on.
CComPtr<IAudioTransform> Create(REFCLSID clsid)
{
    CComPtr<IClassFactory> factory;
    if (FAILED(CZezevezovi5Module::Instance().GetClassObject(clsid, IID_IClassFactory,
                                                             reinterpret_cast<void**>(&factory))))
        return nullptr;
    CComPtr<IAudioTransform> t;
    factory->CreateInstance(nullptr, IID_IAudioTransform, reinterpret_cast<void**>(&t));
    return t;
}

struct Case {
    const char* name;
    const CLSID* clsid;
    LONG preset; // -1: defaults
    const char* peer; // the sox effect, or an ffmpeg filter when ffmpeg is set
    bool ffmpeg;
};

} // namespace

int main(int argc, char** argv)
{
    const int minutes = argc > 1 ? std::atoi(argv[1]) : 10;
    // This must be a writable array, since mkdtemp replaces the X's in place with the name it
    // picked.
    char dir[] = "/tmp/harmolith-bench-effects-XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    const std::string wav = std::string(dir) + "/in.wav";
    // The -R option keeps sox's random numbers the same from run to run, so repeated runs process
    // the same noise.
    if (std::system(
            ("sox -R -n -r 44100 -c 2 -b 16 '" + wav + "' synth " + std::to_string(minutes * 60) + " pinknoise vol 0.5")
                .c_str()) != 0)
        return 1;
    const std::vector<float> input = ReadWav(wav);
    // Samples are interleaved left and right, so a frame is two floats. Ten minutes give
    // 26,460,000 frames, or 52,920,000 floats.
    const std::size_t frames = input.size() / 2;
    const double duration = static_cast<double>(frames) / 44100.0;

    // Peer settings are in sox's or ffmpeg's own units. The volume factor 0.5011872 is -6 dB,
    // 10^(-6/20). The compand times 0.00724 and 0.02895 s, multiplied by 3 ln 10 (about 6.908),
    // are 50 ms and 200 ms. The 600 in the two fade peers is in seconds, the length of the default
    // ten-minute file.
    const Case cases[] = {
        {"volume", &CLSID_CVolumeTransform, 1, "vol 0.5011872", false},
        {"fade", &CLSID_CVolumeFadeTransform, -1, "fade t 600", false},
        {"volume curve", &CLSID_CVolumeCurveTransform, 3, "fade t 60 600 60", false},
        {"stereo enhancer", &CLSID_CStereoEnhancementTransform, -1, "stereowiden", true},
        {"phono", &CLSID_CPhonoTransform, -1, "riaa", false},
        {"echo", &CLSID_CDelayTransform, 1, "echo 1 1 300 0.5", false},
        {"chorus", &CLSID_CChorusTransform, -1, "chorus 0.5 0.5 30 0.5 1 1 -s 45 0.5 1 1 -s", false},
        {"flanger", &CLSID_CFlangerTransform, -1, "flanger 0 3 0 71 1 sine", false},
        {"channel mixer", &CLSID_CChannelMixerTransform, 1, "remix 1v0.7,2v0.3 1v0.3,2v0.7", false},
        {"distortion", &CLSID_CDistortionTransform, 2, "overdrive 12", false},
        {"signal generator", &CLSID_CSignalGeneratorTransform, -1, "synth sine 1000", false},
        // The dynamics processors' 60 dB times as sox's 1/e times (t / (3 ln 10)).
        {"dynamics", &CLSID_CSDynamicsTransform, 2, "compand 0.00724,0.02895 -100,-100,-20,-20,0,-10 0 0", false},
        {"older dynamics", &CLSID_CDynamicsTransform, 1, "compand 0.00724,0.02895 -100,-100,-20,-20,0,-10 0 0", false},
        {"multiband comp.", &CLSID_CSCompressorTransform, 3,
         "mcompand \"0.00724,0.02895 -100,-100,-12,-12,0,-6 5\" 300 \"0.00724,0.02895 -100,-100,-12,-12,0,-6 5\" 1000 "
         "\"0.00724,0.02895 -100,-100,-12,-12,0,-6 5\" 4000 \"0.00724,0.02895 -100,-100,-12,-12,0,-6 5\"",
         false},
        {"modulator chorus", &CLSID_CSModulatorTransform, 0,
         "chorus 0.5 0.5 24 0.5 1 2 -s 21 0.5 1.1 2 -s 20.5 0.5 1.2 2 -s", false},
        {"modulator flanger", &CLSID_CSModulatorTransform, 4, "flanger 0 4 0 71 0.3 sine", false},
        {"modulator phaser", &CLSID_CSModulatorTransform, 6, "phaser 0.8 0.74 3 0.4 0.5 -s", false},
        {"multi-tap 1 tap", &CLSID_CSDelayTransform, 1, "echos 1 1 300 0.5", false},
        {"multi-tap 6 taps", &CLSID_CSDelayTransform, 4,
         "echos 1 0.5 51.82 0.3 56.36 0.3 61.47 0.3 68.72 0.3 72.13 0.3 78.26 0.3", false},
        {"reverb large room", &CLSID_CSReverbTransform, 3, "reverb 50 10 53", false},
        {"reverb cathedral", &CLSID_CSReverbTransform, 6, "reverb 100 40 100", false},
        // "Inflate volume": threshold 0.5, 7 ms look-ahead, 2 s release.
        {"limiter", &CLSID_CSLimiterTransform, 1, "alimiter=level_in=2:limit=1:attack=7:release=2000:level=0:latency=1",
         true},
        {"older limiter", &CLSID_CLimiterTransform, 1,
         "alimiter=level_in=2:limit=1:attack=7:release=2000:level=0:latency=1", true},
        // "Loudness": six second-order sections, the four middle ones at 0 dB.
        {"equalizer", &CLSID_CSEqualizerTransform, 3,
         "bass 6.02 100 equalizer 150 1o 0 equalizer 500 1o 0 equalizer 1500 1o 0 equalizer 5000 1o 0 "
         "treble 5.11 12000",
         false},
    };
    // Reading the file with no effect and no output gives the peer's fixed cost: process start and
    // decoding. Our side reads from memory and has no such cost, so it is taken off the peer's
    // time below.
    const double soxPass = TimeCommand("sox '" + wav + "' -n");
    const double ffmpegPass = TimeCommand("ffmpeg -nostdin -v error -i '" + wav + "' -f null -");
    std::printf("%-18s %10s %10s %8s %10s\n", "effect", "ours (s)", "peer (s)", "ratio", "realtime");
    std::printf("%-18s %10s %10.3f %8s %10s   (sox pass-through; ffmpeg's %.3f s)\n", "-", "-", soxPass, "-", "-",
                ffmpegPass);

    constexpr std::size_t kBlockFrames = 16384;
    // One array serves every case and the wrapper run after them. It holds 2 * 16384 = 32768
    // floats and is resized for each block, so it must live until the end of main.
    SAFEARRAY* block = CreateAudioArray(static_cast<LONG>(2 * kBlockFrames));
    for (const Case& c : cases) {
        // Each case gets a new object, so nothing carries over between cases that share a class,
        // such as the three modulator ones.
        CComPtr<IAudioTransform> t = Create(*c.clsid);
        if (!t) {
            std::printf("%-18s not built\n", c.name);
            continue;
        }
        // The section is given in frames, not in samples, and covers the whole input.
        t->SetSection(0, static_cast<LONGLONG>(frames));
        t->Initialize(44100, 2);
        // The preset is chosen before the clock starts, so its cost is not in our time; -1 leaves
        // the effect as Initialize set it up.
        if (c.preset >= 0) {
            CComPtr<IStaticFilterPreset> presets;
            t->QueryInterface(IID_IStaticFilterPreset, reinterpret_cast<void**>(&presets));
            presets->UsePreset(c.preset);
        }
        t->Reset();
        double checksum = 0.0;
        const auto start = Clock::now();
        for (std::size_t at = 0; at < frames; at += kBlockFrames) {
            // The last block is usually short. Ten minutes make 1614 full blocks and one of 16,224
            // frames, which becomes 32,448 floats in the bound below.
            const std::size_t n = std::min(kBlockFrames, frames - at);
            SAFEARRAYBOUND bound{static_cast<ULONG>(2 * n), 0};
            SafeArrayRedim(block, &bound);
            {
                // The inner scope ends this access before the block goes to Transform. The samples
                // are copied afresh each time because an effect may write its result over the
                // block; input itself must stay unchanged for the next case. The copying counts in
                // our time.
                CAudioArrayAccess access(block);
                std::memcpy(access.Data(), input.data() + 2 * at, 2 * n * sizeof(float));
            }
            SAFEARRAY* out = nullptr;
            t->Transform(block, &out);
            // A null out means the result is read from the block itself; otherwise out is a
            // separate array that this loop has to destroy.
            CAudioArrayAccess access(out ? out : block);
            // Summing one sample of each result and testing the sum in the printf gives the output
            // a visible use, so the work cannot be optimized away as unused.
            checksum += access.Data()[0];
            if (out)
                SafeArrayDestroy(out);
        }
        const double ours = Seconds(start, Clock::now());
        t.Release();
        const double peer = c.ffmpeg
                                ? TimeCommand("ffmpeg -nostdin -v error -i '" + wav + "' -af " + c.peer + " -f null -")
                                : TimeCommand("sox '" + wav + "' -n " + c.peer);
        // With a peer of 3.0 s, a pass-through of 1.0 s and ours at 0.5 s, the ratio is 0.5 / 2.0
        // = 0.25, though the peer column still shows 3.0. The real-time factor for ten minutes
        // would be 600 / 0.5 = 1200.
        const double net = peer - (c.ffmpeg ? ffmpegPass : soxPass);
        std::printf("%-18s %10.3f %10.3f %8.2f %9.0fx   (%s%s)%s\n", c.name, ours, peer, ours / net, duration / ours,
                    c.ffmpeg ? "ffmpeg " : "sox ", c.peer, checksum == 12345.0 ? "!" : "");
    }

    // The system effect wrapper: swh's amp (LADSPA id 1181) at +6 dB as a filter in the
    // wrapper's graph, registered in the build tree's registry.
    CoInitialize(nullptr);
    CComPtr<IAudioTransform> wrapper;
    // A failure leaves wrapper null, and dx then stays null too, so the one test below covers this
    // case as well.
    if (FAILED(
            com::atl::CreateInstance<CDXTransform>(nullptr, IID_IAudioTransform, reinterpret_cast<void**>(&wrapper))))
        wrapper.Release();
    CComPtr<IDXTransform> dx;
    if (wrapper)
        wrapper->QueryInterface(IID_IDXTransform, reinterpret_cast<void**>(&dx));
    // The order matters: dx is tested first, so a null wrapper is never used, and the filter is
    // put into the wrapper before Initialize sets the format.
    if (!dx || FAILED(dx->CreateDXFilterFromCLSID(ladspa::ClassOf(1181, "amp"))) ||
        FAILED(wrapper->Initialize(44100, 2))) {
        std::printf("%-18s not registered (dshow_ladspa, swh-plugins)\n", "ladspa amp");
    } else {
        {
            // The scope drops these three references before the clock starts. The plug-in is
            // reached through the object the wrapper offers for its property page.
            CComPtr<ITransformWrapInfo> info;
            CComPtr<IUnknown> object;
            CComPtr<ILadspaPlugin> plugin;
            wrapper->QueryInterface(IID_ITransformWrapInfo, reinterpret_cast<void**>(&info));
            info->GetObjectForPropertyPage(&object);
            object->QueryInterface(IID_ILadspaPlugin, reinterpret_cast<void**>(&plugin));
            // Control 0 gets the same value as the final 6 in the peer's command, so both sides
            // apply the same gain.
            plugin->SetControl(0, 6.0f);
        }
        double checksum = 0.0;
        const auto start = Clock::now();
        for (std::size_t at = 0; at < frames; at += kBlockFrames) {
            const std::size_t n = std::min(kBlockFrames, frames - at);
            SAFEARRAYBOUND bound{static_cast<ULONG>(2 * n), 0};
            SafeArrayRedim(block, &bound);
            {
                CAudioArrayAccess access(block);
                std::memcpy(access.Data(), input.data() + 2 * at, 2 * n * sizeof(float));
            }
            SAFEARRAY* out = nullptr;
            wrapper->Transform(block, &out);
            // Here a null out is simply passed over, and an array may also be empty, hence the
            // Count test before the first sample is read.
            if (out) {
                CAudioArrayAccess access(out);
                checksum += access.Count() ? access.Data()[0] : 0.0f;
                SafeArrayDestroy(out);
            }
        }
        SAFEARRAY* tail = nullptr;
        // Fetches what the wrapper still holds after the last block. It is inside the timed span
        // so that our time covers the whole file, as the peer's does.
        wrapper->GetEndOfStream(&tail);
        if (tail)
            SafeArrayDestroy(tail);
        const double ours = Seconds(start, Clock::now());
        const char* peer = "ladspa -r amp_1181 amp 6";
        // LADSPA_PATH tells sox where to find the plug-in, and -r lets it run a one-channel
        // plug-in once per channel.
        const double theirs = TimeCommand("LADSPA_PATH=/usr/lib/ladspa sox '" + wav + "' -n " + peer);
        std::printf("%-18s %10.3f %10.3f %8.2f %9.0fx   (sox %s)%s\n", "ladspa amp", ours, theirs,
                    ours / (theirs - soxPass), duration / ours, peer, checksum == 12345.0 ? "!" : "");
    }
    dx.Release();
    wrapper.Release();
    SafeArrayDestroy(block);
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
    return 0;
}
