/*
 * Runs interleaved float audio through a plug-in in blocks of at most blockSize frames, using
 * either one instance for all channels or one instance per channel. A successful initialize must
 * come first; process then feeds audio, finish pushes silence through to bring out the delayed end
 * and the tail, and reset prepares for another stream. The plug-in's latency is cut from the start
 * of the output, tracked by counters of dropped and emitted frames that process and finish share.
 * With several instances, the first one leads and the others are kept in step with its state.
 */
#include "vst2/Processor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vst2 {

namespace {

// Latency and tail beyond this many seconds are taken as nonsense and ignored.
constexpr double maxDelaySeconds = 10.0;

} // namespace

// The first instance is only borrowed, and release suspends it, so it must outlive this object
// unless release has already run.
Processor::~Processor() { release(); }

// Chooses how pins serve channels. For stereo, a 2-in 2-out plug-in is direct, a 1-in 1-out one
// runs once per channel, 4-in 2-out is mapped with two silent inputs, and 2-in 1-out is refused.
Processor::Layout Processor::layoutFor(int32_t inputs, int32_t outputs, int channels)
{
    if (channels <= 0 || channels > maxChannels || inputs <= 0 || outputs <= 0)
        return Layout::none;
    if (inputs == channels && outputs == channels)
        return Layout::direct;
    // Tested before the output count, because a single output is enough when each channel has its
    // own instance.
    if (inputs == 1)
        return Layout::perChannel;
    if (outputs < channels)
        return Layout::none;
    return Layout::mapped;
}

bool Processor::initialize(Plugin& primary, const Factory& makeInstance, double rate, int channels, std::string& error)
{
    release();
    const Layout layout = layoutFor(primary.numInputs(), primary.numOutputs(), channels);
    if (layout == Layout::none) {
        error = "the plug-in's " + std::to_string(primary.numInputs()) + " inputs and " +
                std::to_string(primary.numOutputs()) + " outputs cannot serve " + std::to_string(channels) +
                " channels";
        return false;
    }
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too.
    if (!(rate >= 1.0 && rate <= 4.0e6)) {
        error = "sample rate out of range";
        return false;
    }
    instances_.push_back(&primary);
    if (layout == Layout::perChannel) {
        // Starts at 1 because the first instance already serves channel 0. instances_ lists both
        // kinds by pointer, while clones_ owns the further ones.
        for (int c = 1; c < channels; ++c) {
            std::unique_ptr<Plugin> clone = makeInstance ? makeInstance(error) : nullptr;
            if (!clone || clone->numInputs() != primary.numInputs() || clone->numOutputs() != primary.numOutputs()) {
                if (clone)
                    error = "a further instance of the plug-in differs from the first";
                else if (error.empty())
                    error = "no further instance of the plug-in";
                // primary_ is still null here, so emptying both lists leaves the object as
                // uninitialised as release left it.
                clones_.clear();
                instances_.clear();
                return false;
            }
            instances_.push_back(clone.get());
            clones_.push_back(std::move(clone));
        }
    }
    // Set before copyState, which reads the state through primary_.
    primary_ = &primary;
    copyState();
    layout_ = layout;
    channels_ = channels;
    rate_ = rate;
    buffers_.clear();
    inputs_.assign(instances_.size(), {});
    outputs_.assign(instances_.size(), {});
    for (size_t i = 0; i < instances_.size(); ++i) {
        Plugin* p = instances_[i];
        const int32_t ins = p->numInputs(), outs = p->numOutputs();
        for (int32_t k = 0; k < ins + outs; ++k)
            buffers_.emplace_back(size_t(blockSize), 0.0f);
        // The instance's inputs come first in its stretch of buffers, then its outputs. For the
        // second 1-in 1-out instance, size 4 less 2 gives first 2: buffer 2 is its input and 3 its
        // output. The raw pointers hold as long as buffers_ is not cleared.
        const size_t first = buffers_.size() - size_t(ins + outs);
        for (int32_t k = 0; k < ins; ++k)
            inputs_[i].push_back(buffers_[first + size_t(k)].data());
        for (int32_t k = 0; k < outs; ++k)
            outputs_[i].push_back(buffers_[first + size_t(ins + k)].data());
    }
    // Interleaved like real input, hence one block for each channel; finish feeds it to runBlock.
    silence_.assign(size_t(blockSize) * size_t(channels), 0.0f);
    for (Plugin* p : instances_) {
        p->setup(rate, blockSize);
        // The answer is dropped because readLatency below asks for the current value anyway.
        p->takeIoChanged();
        p->resume();
    }
    latency_ = 0;
    dropped_ = emitted_ = 0;
    readLatency();
    return true;
}

void Processor::readLatency()
{
    // Only the first instance is asked, and its answer stands for all. At 48000 Hz the limit is
    // 480000 samples; 480001 counts as 0. rate_ must be set before this runs.
    int32_t delay = primary_->latency();
    if (delay < 0 || delay > rate_ * maxDelaySeconds)
        delay = 0;
    latency_ = delay;
}

void Processor::reset()
{
    if (!primary_)
        return;
    for (Plugin* p : instances_) {
        p->suspend();
        p->takeIoChanged();
        p->resume();
    }
    // Clearing the counters makes the latency be cut again from the start of the next stream.
    dropped_ = emitted_ = 0;
    readLatency();
}

void Processor::release()
{
    // Suspending has to come before clones_ is cleared, since instances_ points into it. A second
    // call finds the list empty and does no harm.
    for (Plugin* p : instances_)
        p->suspend();
    clones_.clear();
    instances_.clear();
    buffers_.clear();
    inputs_.clear();
    outputs_.clear();
    primary_ = nullptr;
    layout_ = Layout::none;
    channels_ = 0;
}

void Processor::copyState()
{
    if (clones_.empty())
        return;
    // The further instances take the first one's state: its chunk, or its program and
    // parameters.
    std::vector<uint8_t> chunk;
    if (primary_->programChunks())
        chunk = primary_->chunk(false);
    const int32_t program = primary_->numPrograms() > 0 ? primary_->program() : 0;
    // These values are also the baseline against which syncParameters later detects changes.
    lastParams_.assign(size_t(primary_->numParameters()), 0.0f);
    for (int32_t p = 0; p < primary_->numParameters(); ++p)
        lastParams_[size_t(p)] = primary_->getParameter(p);
    for (auto& clone : clones_) {
        if (!chunk.empty())
            clone->setChunk(chunk, false);
        else if (primary_->numPrograms() > 0)
            clone->setProgram(program);
        // Parameters go last because selecting a program or loading a chunk may overwrite them.
        for (int32_t p = 0; p < primary_->numParameters(); ++p)
            clone->setParameter(p, lastParams_[size_t(p)]);
    }
}

void Processor::syncParameters()
{
    // The editor and the pages talk to the first instance; the others follow it.
    for (int32_t p = 0; p < primary_->numParameters(); ++p) {
        const float v = primary_->getParameter(p);
        if (v != lastParams_[size_t(p)]) {
            lastParams_[size_t(p)] = v;
            for (auto& clone : clones_)
                clone->setParameter(p, v);
        }
    }
}

// Runs one block of at most blockSize frames and writes the frames left after the latency cut to
// dst, their number in kept. Input is interleaved: with two channels, frame 3 of channel 1 is at 3
// * 2 + 1 = 7.
bool Processor::runBlock(const float* input, int32_t frames, float* dst, int32_t& kept, std::string& error)
{
    kept = 0;
    const int C = channels_;
    for (size_t i = 0; i < instances_.size(); ++i) {
        std::vector<float*>& ins = inputs_[i];
        if (layout_ == Layout::perChannel) {
            for (int32_t f = 0; f < frames; ++f)
                ins[0][f] = input[size_t(f) * size_t(C) + i];
        } else {
            for (size_t k = 0; k < ins.size(); ++k) {
                if (int(k) < C)
                    for (int32_t f = 0; f < frames; ++f)
                        ins[k][f] = input[size_t(f) * size_t(C) + k];
                else
                    std::fill(ins[k], ins[k] + frames, 0.0f);
            }
        }
        // Cleared so that an output the plug-in does not write gives silence instead of the
        // previous block.
        for (float* o : outputs_[i])
            std::fill(o, o + frames, 0.0f);
        instances_[i]->process(ins.data(), outputs_[i].data(), frames);
    }
    // The channel c output: instance c's first output, or output c of the one instance.
    auto channelOut = [&](int c) -> const float* {
        return layout_ == Layout::perChannel ? outputs_[size_t(c)][0] : outputs_[0][size_t(c)];
    };
    bool changed = false;
    for (Plugin* p : instances_)
        changed = p->takeIoChanged() || changed;
    int32_t skip = 0;
    if (emitted_ == 0) {
        if (changed)
            readLatency();
        // With latency 700 and stereo input of 1000 frames in blocks of 512, the first block is
        // dropped whole. The second, of 488 frames, loses 188 and keeps 300. Once a frame is
        // emitted the latency is fixed, since a later cut would leave a gap. The lower bound 0
        // covers a latency that shrank below what was already dropped.
        skip = int32_t(std::min<int64_t>(frames, std::max<int64_t>(0, latency_ - dropped_)));
    }
    // Interleave what is kept and look at every sample of the block on the way: one that is
    // not finite fails the block, which then leaves nothing behind.
    // The exponent bits all set mark infinities and NaN; integer tests cost no floating-point
    // assist on denormals.
    const int32_t keep = frames - skip;
    uint32_t nonFinite = 0;
    for (int c = 0; c < C; ++c) {
        const float* o = channelOut(c);
        for (int32_t f = 0; f < frames; ++f) {
            uint32_t bits;
            std::memcpy(&bits, o + f, 4);
            nonFinite |= uint32_t((bits & 0x7F800000u) == 0x7F800000u);
        }
        for (int32_t f = 0; f < keep; ++f)
            dst[size_t(f) * size_t(C) + size_t(c)] = o[skip + f];
    }
    // dst may hold samples by now, but kept is still 0 and the counters have not moved, so callers
    // going by kept ignore them.
    if (nonFinite) {
        error = "the plug-in produced a sample that is not a finite number";
        return false;
    }
    dropped_ += skip;
    emitted_ += keep;
    kept = keep;
    return true;
}

// dest needs room for frames times channels_ samples. written counts samples, not frames, and
// after a failure it still covers the blocks that succeeded.
bool Processor::process(const float* input, size_t frames, float* dest, size_t& written, std::string& error)
{
    written = 0;
    if (!primary_) {
        error = "the plug-in is not initialised";
        return false;
    }
    if (layout_ == Layout::perChannel) {
        // The flag is cleared before the copy, so a change flagged during copying is picked up by
        // the next call.
        if (stateChanged_.exchange(false))
            copyState();
        else
            syncParameters();
    }
    size_t done = 0;
    while (done < frames) {
        const int32_t n = int32_t(std::min<size_t>(size_t(blockSize), frames - done));
        int32_t kept = 0;
        if (!runBlock(input + done * size_t(channels_), n, dest + written, kept, error))
            return false;
        written += size_t(kept) * size_t(channels_);
        done += size_t(n);
    }
    return true;
}

bool Processor::process(const float* input, size_t frames, std::vector<float>& out, std::string& error)
{
    const size_t at = out.size();
    // Grown to the most that can be produced, then trimmed to what was written; what out already
    // held stays in front.
    out.resize(at + frames * size_t(std::max(channels_, 0)));
    size_t written = 0;
    const bool ok = process(input, frames, out.data() + at, written, error);
    out.resize(at + written);
    return ok;
}

bool Processor::finish(std::vector<float>& out, std::string& error)
{
    if (!primary_) {
        error = "the plug-in is not initialised";
        return false;
    }
    int64_t tail = primary_->tailSize();
    // In VST 2 a tail size of 1 means no tail, and 0 leaves it unstated.
    if (tail <= 1 || tail > rate_ * maxDelaySeconds)
        tail = 0;
    // Until output has begun the latency may still change, so feed what remains of it first.
    int64_t remaining = tail + latency_;
    // Continuing the 1000-frame case with a tail of 200, 900 silent frames are fed. The 300 frames
    // kept earlier and these 900 make 1200, the input length plus the tail.
    while (remaining > 0) {
        const int32_t n = int32_t(std::min<int64_t>(blockSize, remaining));
        const size_t at = out.size();
        out.resize(at + size_t(n) * size_t(channels_));
        int32_t kept = 0;
        const bool ok = runBlock(silence_.data(), n, out.data() + at, kept, error);
        // Trimmed before ok is tested, so a failed block, with kept at 0, adds nothing to out.
        out.resize(at + size_t(kept) * size_t(channels_));
        if (!ok)
            return false;
        remaining -= n;
    }
    return true;
}

} // namespace vst2
