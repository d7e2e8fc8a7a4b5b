// Multichannel blocks of real or complex samples, their shared handle and the FIFO of
// blocks every streaming stage buffers through.
//
// Threads: a block or queue is used by one thread at a time; handles (std::shared_ptr) may be
// copied and dropped on any thread.
#ifndef HARMOLITH_PLUGINS_SIGNALDATA_H
#define HARMOLITH_PLUGINS_SIGNALDATA_H

#include <complex>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

namespace vorn::audio {

using Complex = std::complex<float>;

// numSamples per channel, one separately allocated 32-byte-aligned buffer per channel (null
// for 0 samples). New blocks are not cleared.
template <typename T> class SignalData {
public:
    SignalData(int32_t numSamples, int32_t numChannels);
    ~SignalData();
    SignalData(const SignalData&) = delete;
    SignalData& operator=(const SignalData&) = delete;

    int32_t numSamples;
    std::vector<T*> channels;
};

using SignalDataPtr = std::shared_ptr<SignalData<float>>;
using SpectrumDataPtr = std::shared_ptr<SignalData<Complex>>;

template <typename T> std::shared_ptr<SignalData<T>> makeSignalData(int32_t numSamples, int32_t numChannels)
{
    return std::make_shared<SignalData<T>>(numSamples, numChannels);
}

template <typename T> int32_t numChannels(const std::shared_ptr<SignalData<T>>& block)
{
    return block ? static_cast<int32_t>(block->channels.size()) : 0;
}
template <typename T> int32_t numSamples(const std::shared_ptr<SignalData<T>>& block)
{
    return block ? block->numSamples : 0;
}
template <typename T> T* channel(const std::shared_ptr<SignalData<T>>& block, int32_t i)
{
    return block->channels[static_cast<size_t>(i)];
}

SignalDataPtr createSignalBlock(int32_t numChannels, int32_t numSamples);
SpectrumDataPtr createSpectrumBlock(int32_t numChannels, int32_t numBins);
SignalDataPtr cloneSignal(const SignalDataPtr& block);
SpectrumDataPtr cloneSpectrum(const SpectrumDataPtr& block);
SignalDataPtr copySignalRange(const SignalDataPtr& block, int32_t start, int32_t end);
SignalDataPtr replicateFirstChannel(int32_t numChannels, const SignalDataPtr& block);
SpectrumDataPtr toSpectrumBlock(const SignalDataPtr& block);

// The block in `slot` when it has this shape and nothing else holds it, else a new one put
// there: scratch space a stage reuses from one frame to the next. Its contents are stale.
const SignalDataPtr& reusableSignal(SignalDataPtr& slot, int32_t numChannels, int32_t numSamples);
const SpectrumDataPtr& reusableSpectrum(SpectrumDataPtr& slot, int32_t numChannels, int32_t numBins);

void copyIntoSignal(const SignalDataPtr& destination, int32_t destinationOffset, const SignalDataPtr& source,
                    int32_t sourceStart, int32_t sourceEnd);
void copySignalAt(const SignalDataPtr& destination, int32_t offset, const SignalDataPtr& source);
// channel -1: every channel; end -1: to the end of the block.
void fillSignal(const SignalDataPtr& destination, int32_t channel, int32_t start, int32_t end, float value);
void clearSignal(const SignalDataPtr& destination);
void clearSpectrum(const SpectrumDataPtr& destination);

// First in, first out, of real blocks. Holds deep copies of what is pushed.
class SignalDataQueue {
public:
    void push(const SignalDataPtr& block);
    SignalDataPtr peek(int64_t n) const;
    SignalDataPtr pop(int64_t n);
    void discard(int64_t n);
    void clear();
    int64_t size() const { return size_; }
    int32_t channelCount() const { return channelCount_; }

private:
    SignalDataPtr read(int64_t n, bool copy, bool consume);

    int64_t size_ = 0;
    std::list<SignalDataPtr> blocks_;
    int32_t readOffset_ = 0;
    int32_t channelCount_ = -1;
};

} // namespace vorn::audio

#endif
