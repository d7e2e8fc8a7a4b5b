// Runs interleaved audio of C channels through a loaded plug-in: de-interleaves, calls
// processReplacing in sub-blocks of at most `blockSize` frames, re-interleaves, and
// compensates the plug-in's latency (the first `latency` output frames are dropped and as
// many frames of silence are fed at the end, with the declared tail).
//
// Layouts: a plug-in with C inputs and C outputs runs as one instance; one with a single
// input runs as one instance per channel, each giving its first output; any other with at
// least one input and at least C outputs runs as one instance whose extra inputs get
// silence and whose extra outputs are dropped. Anything else (no inputs, fewer than C
// outputs) is refused.
//
// Thread: one thread at a time (the owner serialises processing with state calls).
#ifndef HARMOLITH_VST2_PROCESSOR_H
#define HARMOLITH_VST2_PROCESSOR_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vst2/Host.h"

namespace vst2 {

class Processor {
public:
    static constexpr int32_t blockSize = 4096;
    static constexpr int maxChannels = 64;
    enum class Layout { none, direct, perChannel, mapped };
    using Factory = std::function<std::unique_ptr<Plugin>(std::string& error)>;

    // Which layout a plug-in of these counts gets for `channels` document channels.
    static Layout layoutFor(int32_t inputs, int32_t outputs, int channels);

    Processor() = default;
    ~Processor();
    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;

    // Sets rate and block size and resumes; `makeInstance` makes the further instances of
    // the per-channel layout, which take the primary's state. `primary` outlives this.
    bool initialize(Plugin& primary, const Factory& makeInstance, double rate, int channels, std::string& error);
    // Suspends and resumes every instance and starts latency compensation anew.
    void reset();
    // The first instance's state changed as a whole (program, chunk, state stream): the further
    // instances take it before the next block. Any thread may call this.
    void stateChanged() { stateChanged_ = true; }
    // Suspends and lets the further instances go.
    void release();
    bool ready() const { return primary_ != nullptr; }
    Layout layout() const { return layout_; }
    int channels() const { return channels_; }
    int32_t latency() const { return latency_; }

    // Appends the output of `frames` interleaved input frames to `out`; false with a reason
    // when the plug-in gives a non-finite sample (nothing of that sub-block is appended).
    bool process(const float* input, size_t frames, std::vector<float>& out, std::string& error);
    // The same into `dest`, which has room for frames x channels samples; `written` says how
    // many it holds (fewer while the latency is dropped).
    bool process(const float* input, size_t frames, float* dest, size_t& written, std::string& error);
    // The end of the stream: the held latency and the declared tail, appended to `out`.
    bool finish(std::vector<float>& out, std::string& error);

private:
    bool runBlock(const float* input, int32_t frames, float* dest, int32_t& kept, std::string& error);
    void syncParameters();
    void copyState();
    void readLatency();

    Plugin* primary_ = nullptr;
    std::vector<std::unique_ptr<Plugin>> clones_;
    std::vector<Plugin*> instances_;
    Layout layout_ = Layout::none;
    int channels_ = 0;
    double rate_ = 44100.0;
    int32_t latency_ = 0;
    int64_t dropped_ = 0;
    int64_t emitted_ = 0;
    // One set of plug-in buffers per instance: inputs then outputs, blockSize floats each.
    std::vector<std::vector<float>> buffers_;
    std::vector<std::vector<float*>> inputs_, outputs_;
    std::vector<float> silence_;
    std::vector<float> lastParams_;
    std::atomic<bool> stateChanged_{false};
};

} // namespace vst2

#endif
