// Each plug-in through its VST entry against an in-process peer on the same samples; see
// README.md. Prints real-time factors, the worst block and the ratio to the peer.
#include <sox.h>
extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "vst2/Host.h"
#include "vst2/Wav.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int rate = 44100;

// Builds two channels of noise with a click of 0.5 on one sample in every 9000, at frames 4000,
// 13000 and so on. Tones of 440 and 740 Hz join only after the first two seconds, which leaves a
// tone-free stretch for the noise profile in runSox. The fixed seed makes repeated calls return
// the same samples, so the plug-in and its peer can be compared.
std::vector<std::vector<float>> testSignal(int frames, float scale = 1.0f)
{
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, 0.03f);
    std::vector<std::vector<float>> x(2, std::vector<float>(static_cast<size_t>(frames)));
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c) {
            float v = noise(random);
            if (i > 2 * rate)
                v += 0.3f * std::sin(2 * 3.14159265f * (440.0f + 300 * c) * i / rate);
            if (i % 9000 == 4000)
                v += 0.5f;
            x[static_cast<size_t>(c)][static_cast<size_t>(i)] = v * scale;
        }
    return x;
}

// Both fields are in seconds; main converts worstBlock to milliseconds when printing.
struct Timing {
    double seconds = 0;
    double worstBlock = 0;
};

// Feeds x through a freshly loaded plug-in in blocks of a fixed size and times the process calls
// alone. Ends the program if the plug-in cannot be loaded, since there would be nothing to
// compare.
Timing runPlugin(const std::string& file, const std::vector<std::vector<float>>& x, int block)
{
    std::string error;
    auto plugin = vst2::Plugin::load(std::string(PLUGIN_DIR) + "/" + file, error);
    if (!plugin) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
    // A stereo host asks for two channels, so the plug-in runs on as many as its peer.
    Vst2::VstSpeakerArrangement stereoIn{}, stereoOut{};
    for (auto* arrangement : {&stereoIn, &stereoOut}) {
        arrangement->type = Vst2::kSpeakerArrStereo;
        arrangement->numChannels = 2;
        arrangement->speakers[0].type = Vst2::kSpeakerL;
        arrangement->speakers[1].type = Vst2::kSpeakerR;
    }
    // This opcode takes the input arrangement as an integer-cast pointer in the value argument and
    // the output arrangement in the pointer argument. It is sent before setup and resume, so the
    // channel count is requested before processing starts.
    plugin->dispatch(Vst2::effSetSpeakerArrangement, 0, reinterpret_cast<intptr_t>(&stereoIn), &stereoOut);
    plugin->setup(rate, block);
    plugin->resume();
    const int frames = static_cast<int>(x[0].size());
    // Eight buffers are offered each way, but only the first two inputs are filled from x. The
    // vectors are not resized afterwards, so the pointers collected in ins and outs stay valid.
    std::vector<std::vector<float>> in(8, std::vector<float>(static_cast<size_t>(block))),
        out(8, std::vector<float>(static_cast<size_t>(block)));
    std::array<float*, 8> ins{}, outs{};
    for (int c = 0; c < 8; ++c)
        ins[static_cast<size_t>(c)] = in[static_cast<size_t>(c)].data(),
        outs[static_cast<size_t>(c)] = out[static_cast<size_t>(c)].data();
    Timing t;
    // Only whole blocks are processed. A 60 s signal has 2646000 frames, so blocks of 4096 run 645
    // times and the last 4080 frames are left out.
    for (int pos = 0; pos + block <= frames; pos += block) {
        for (int c = 0; c < 2; ++c)
            std::copy_n(x[static_cast<size_t>(c)].begin() + pos, block, in[static_cast<size_t>(c)].begin());
        // The clock starts after the input copy, so the copy is not charged to the plug-in.
        const auto start = Clock::now();
        plugin->process(ins.data(), outs.data(), block);
        const double d = std::chrono::duration<double>(Clock::now() - start).count();
        t.seconds += d;
        t.worstBlock = std::max(t.worstBlock, d);
    }
    return t;
}

// libsox: noiseprof on the first 2 s, then noisered over the file, timed.
double runSox(const std::vector<std::vector<float>>& x)
{
    // The static makes sox_init run once per process, however often this function is called.
    static bool ready = sox_init() == SOX_SUCCESS;
    if (!ready)
        return 0;
    // The process id in the names keeps simultaneous runs from overwriting each other's files.
    const std::string wav = "/tmp/bench_plugins_" + std::to_string(getpid()) + ".wav";
    const std::string profile = wav + ".prof", outWav = wav + ".out.wav";
    vst2::WavData data;
    data.sampleRate = rate;
    data.channels = x;
    vst2::writeWav(wav, data);
    // Builds and runs one effects chain over the WAV file. With measure false it is input, trim,
    // noiseprof, output into the null format; with measure true it is input, noisered, output into
    // a second WAV file. Returns the seconds spent in the flow.
    auto chain = [&](bool measure) {
        sox_format_t* in = sox_open_read(wav.c_str(), nullptr, nullptr, nullptr);
        sox_format_t* out = measure ? sox_open_write(outWav.c_str(), &in->signal, nullptr, "wav", nullptr, nullptr)
                                    : sox_open_write("", &in->signal, nullptr, "null", nullptr, nullptr);
        sox_effects_chain_t* c = sox_create_effects_chain(&in->encoding, &out->encoding);
        // A working copy that sox_add_effect updates, so each effect is added with the signal
        // format left by the one before it.
        sox_signalinfo_t signal = in->signal;
        char* args[4];
        sox_effect_t* e = sox_create_effect(sox_find_effect("input"));
        args[0] = reinterpret_cast<char*>(in);
        sox_effect_options(e, 1, args);
        sox_add_effect(c, e, &signal, &in->signal);
        // The chain keeps its own copy of the effect, so only the handle is released here.
        free(e);
        if (!measure) {
            e = sox_create_effect(sox_find_effect("trim"));
            char start[] = "0", length[] = "2";
            args[0] = start, args[1] = length;
            sox_effect_options(e, 2, args);
            sox_add_effect(c, e, &signal, &in->signal);
            free(e);
            e = sox_create_effect(sox_find_effect("noiseprof"));
            args[0] = const_cast<char*>(profile.c_str());
            sox_effect_options(e, 1, args);
        } else {
            e = sox_create_effect(sox_find_effect("noisered"));
            char amount[] = "0.21";
            args[0] = const_cast<char*>(profile.c_str()), args[1] = amount;
            sox_effect_options(e, 2, args);
        }
        sox_add_effect(c, e, &signal, &in->signal);
        free(e);
        e = sox_create_effect(sox_find_effect("output"));
        args[0] = reinterpret_cast<char*>(out);
        sox_effect_options(e, 1, args);
        sox_add_effect(c, e, &signal, &in->signal);
        free(e);
        // Setup is left out of the time, but the flow includes reading the input file and, in the
        // measured pass, writing the output file.
        const auto start = Clock::now();
        sox_flow_effects(c, nullptr, nullptr);
        const double d = std::chrono::duration<double>(Clock::now() - start).count();
        // The chain goes first because its input and output effects still refer to the two open
        // files.
        sox_delete_effects_chain(c);
        sox_close(out);
        sox_close(in);
        return d;
    };
    // This pass must come first, as noisered reads the profile it writes. Its time is discarded.
    chain(false);
    const double d = chain(true);
    std::remove(wav.c_str());
    std::remove(profile.c_str());
    std::remove(outWav.c_str());
    return d;
}

// libavfilter: abuffer -> filter -> abuffersink, frames of `block` samples, timed.
double runAvfilter(const char* filter, const std::vector<std::vector<float>>& x, int block)
{
    AVFilterGraph* graph = avfilter_graph_alloc();
    AVFilterContext *source = nullptr, *sink = nullptr;
    char args[256];
    std::snprintf(args, sizeof args, "sample_rate=%d:sample_fmt=fltp:channel_layout=stereo", rate);
    avfilter_graph_create_filter(&source, avfilter_get_by_name("abuffer"), "in", args, nullptr, graph);
    avfilter_graph_create_filter(&sink, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr, graph);
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    // The labels are seen from the parsed filter text: the source's open output feeds the text's
    // input "in", and the text's output "out" feeds the sink. The names are duplicated with
    // av_strdup because avfilter_inout_free releases them.
    outputs->name = av_strdup("in");
    outputs->filter_ctx = source;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink;
    if (avfilter_graph_parse_ptr(graph, filter, &inputs, &outputs, nullptr) < 0 ||
        avfilter_graph_config(graph, nullptr) < 0) {
        std::fprintf(stderr, "cannot build the filter graph %s\n", filter);
        std::exit(1);
    }
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    AVFrame* frame = av_frame_alloc();
    AVFrame* result = av_frame_alloc();
    const int frames = static_cast<int>(x[0].size());
    double seconds = 0;
    for (int pos = 0; pos + block <= frames; pos += block) {
        // The sample count, format and channel layout must be set before av_frame_get_buffer,
        // which sizes the planes from them. They are set again for each block because handing the
        // frame to the source resets it.
        frame->nb_samples = block;
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->sample_rate = rate;
        av_channel_layout_default(&frame->ch_layout, 2);
        frame->pts = pos;
        av_frame_get_buffer(frame, 0);
        for (int c = 0; c < 2; ++c)
            std::copy_n(x[static_cast<size_t>(c)].begin() + pos, block, reinterpret_cast<float*>(frame->data[c]));
        const auto start = Clock::now();
        if (av_buffersrc_add_frame(source, frame) < 0) {
            std::fprintf(stderr, "the filter refused a frame\n");
            std::exit(1);
        }
        // Pulling from the sink is what drives the filter, so it belongs inside the timed span.
        // One input frame may yield no output or several frames, hence the loop until a negative
        // return.
        while (av_buffersink_get_frame(sink, result) >= 0)
            av_frame_unref(result);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        av_frame_unref(frame);
    }
    av_frame_free(&frame);
    av_frame_free(&result);
    avfilter_graph_free(&graph);
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const int frames = seconds * rate;
    const auto x = testSignal(frames);
    const double audio = static_cast<double>(frames) / rate;
    std::printf("%d s of stereo 44.1 kHz; real-time factor = audio seconds per processing second\n\n", seconds);
    std::printf("%-9s %6s %12s %12s %14s %12s %8s\n", "plug-in", "block", "RTF", "worst block", "peer", "peer RTF",
                "ratio");
    // libsox is not given a block size, so one run serves as the peer for all three sizes.
    const double soxSeconds = runSox(x);
    for (int block : {64, 512, 4096}) {
        // The avfilter peers run while this table is being initialised, so they finish before the
        // plug-ins are timed at the same block size.
        struct Row {
            const char* file;
            const char* peer;
            double peerSeconds;
        } rows[] = {
            {"Hushline.so", "sox noisered", soxSeconds},
            {"Tonebend.so", "firequalizer",
             runAvfilter("firequalizer=delay=0.12:gain_entry='entry(100,3);entry(1000,-6);entry(8000,4)'", x, block)},
            {"Snapfree.so", "adeclick", runAvfilter("adeclick", x, block)},
        };
        for (const auto& row : rows) {
            const Timing t = runPlugin(row.file, x, block);
            // A ratio above 1 means the plug-in is faster. For 60 s of audio, 0.5 s in the plug-in
            // and 1 s in the peer give factors of 120 and 60, so a ratio of 2. The %-9.8s format
            // prints eight characters of the file name, which drops the ".so".
            const double rtf = audio / t.seconds, peerRtf = audio / row.peerSeconds;
            std::printf("%-9.8s %6d %12.1f %9.3f ms %14s %12.1f %8.2f\n", row.file, block, rtf, 1000 * t.worstBlock,
                        row.peer, peerRtf, rtf / peerRtf);
        }
    }
    // The smallest normal float is about 1.18e-38, so scaling by 1e-39 pushes the samples into the
    // denormal range, where arithmetic can be much slower. A printed figure near 1 means such
    // input costs the plug-in no extra time.
    const auto tiny = testSignal(frames, 1e-39f);
    const Timing normal = runPlugin("Hushline.so", x, 512), denormal = runPlugin("Hushline.so", tiny, 512);
    std::printf("\nHushline, blocks of 512: denormal-level input takes %.2f times the time of normal input\n",
                denormal.seconds / normal.seconds);
    return 0;
}
