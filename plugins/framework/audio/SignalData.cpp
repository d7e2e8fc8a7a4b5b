/*
 * Allocates, copies and clears multichannel blocks, and implements the queue that joins blocks of
 * varying length into reads of whatever length is asked for. The copying helpers return fresh
 * blocks and leave their source alone, while the fill, clear and copy-into helpers write to the
 * buffers behind the handle, so other holders of that block see the change. The queue keeps its
 * blocks whole and remembers how far into the front one it has read.
 */
#include "SignalData.h"

#include <kernels/kernels.h>

#include <new>

namespace vorn::audio {

template <typename T> SignalData<T>::SignalData(int32_t samples, int32_t numChannels) : numSamples(samples)
{
    // The pointers start as null, so a block without samples still has its channel count.
    channels.assign(static_cast<size_t>(numChannels < 0 ? 0 : numChannels), nullptr);
    if (samples <= 0)
        return;
    const int64_t bytes = static_cast<int64_t>(samples) * static_cast<int64_t>(sizeof(T));
    // The allocator takes a 32-bit byte count, so a float channel holds at most 536,870,911
    // samples. Throwing here comes before the first allocation, so no buffer is left behind.
    if (bytes > INT32_MAX)
        throw std::bad_alloc();
    for (auto& p : channels)
        p = static_cast<T*>(AlignedAlloc(static_cast<int32_t>(bytes)));
}

template <typename T> SignalData<T>::~SignalData()
{
    for (T* p : channels)
        AlignedFree(p);
}

// The constructor and destructor are defined in this file, so these two instantiations are what
// other files can link against.
template class SignalData<float>;
template class SignalData<Complex>;

namespace {
KernelComplex* kc(Complex* p) { return reinterpret_cast<KernelComplex*>(p); }
} // namespace

SignalDataPtr createSignalBlock(int32_t numChannels, int32_t numSamples)
{
    return makeSignalData<float>(numSamples, numChannels);
}

SpectrumDataPtr createSpectrumBlock(int32_t numChannels, int32_t numBins)
{
    return makeSignalData<Complex>(numBins, numChannels);
}

namespace {
template <typename T>
const std::shared_ptr<SignalData<T>>& reusable(std::shared_ptr<SignalData<T>>& slot, int32_t channels, int32_t samples)
{
    // A use count of 1 means the slot is the sole owner. If someone still holds the last block,
    // the slot moves on to a new one and the holder's samples stay intact.
    if (!slot || slot.use_count() != 1 || numChannels(slot) != channels || slot->numSamples != samples)
        slot = makeSignalData<T>(samples, channels);
    return slot;
}
} // namespace

const SignalDataPtr& reusableSignal(SignalDataPtr& slot, int32_t channels, int32_t samples)
{
    return reusable(slot, channels, samples);
}

const SpectrumDataPtr& reusableSpectrum(SpectrumDataPtr& slot, int32_t channels, int32_t bins)
{
    return reusable(slot, channels, bins);
}

SignalDataPtr cloneSignal(const SignalDataPtr& block)
{
    if (!block)
        return nullptr;
    auto out = createSignalBlock(numChannels(block), block->numSamples);
    for (int32_t c = 0; c < numChannels(block); ++c)
        VectorCopy(channel(block, c), channel(out, c), block->numSamples);
    return out;
}

SpectrumDataPtr cloneSpectrum(const SpectrumDataPtr& block)
{
    if (!block)
        return nullptr;
    auto out = createSpectrumBlock(numChannels(block), block->numSamples);
    for (int32_t c = 0; c < numChannels(block); ++c)
        ComplexCopy(kc(channel(block, c)), kc(channel(out, c)), block->numSamples);
    return out;
}

SignalDataPtr copySignalRange(const SignalDataPtr& block, int32_t start, int32_t end)
{
    auto out = createSignalBlock(numChannels(block), end - start);
    for (int32_t c = 0; c < numChannels(block); ++c)
        VectorCopy(channel(block, c) + start, channel(out, c), end - start);
    return out;
}

SignalDataPtr replicateFirstChannel(int32_t count, const SignalDataPtr& block)
{
    auto out = createSignalBlock(count, numSamples(block));
    for (int32_t c = 0; c < count; ++c)
        VectorCopy(channel(block, 0), channel(out, c), numSamples(block));
    return out;
}

SpectrumDataPtr toSpectrumBlock(const SignalDataPtr& block)
{
    auto out = createSpectrumBlock(numChannels(block), numSamples(block));
    for (int32_t c = 0; c < numChannels(block); ++c)
        ComplexFromParts(channel(block, c), nullptr, kc(channel(out, c)), numSamples(block));
    return out;
}

void copyIntoSignal(const SignalDataPtr& destination, int32_t destinationOffset, const SignalDataPtr& source,
                    int32_t sourceStart, int32_t sourceEnd)
{
    // Goes by the destination's channels, so the source needs at least as many; extra source
    // channels are ignored. No range is checked here.
    for (int32_t c = 0; c < numChannels(destination); ++c)
        VectorCopy(channel(source, c) + sourceStart, channel(destination, c) + destinationOffset,
                   sourceEnd - sourceStart);
}

void copySignalAt(const SignalDataPtr& destination, int32_t offset, const SignalDataPtr& source)
{
    copyIntoSignal(destination, offset, source, 0, numSamples(source));
}

void fillSignal(const SignalDataPtr& destination, int32_t ch, int32_t start, int32_t end, float value)
{
    if (end == -1)
        end = numSamples(destination);
    for (int32_t c = 0; c < numChannels(destination); ++c)
        if (ch == -1 || ch == c)
            VectorSet(value, channel(destination, c) + start, end - start);
}

void clearSignal(const SignalDataPtr& destination)
{
    for (int32_t c = 0; c < numChannels(destination); ++c)
        VectorZero(channel(destination, c), numSamples(destination));
}

void clearSpectrum(const SpectrumDataPtr& destination)
{
    // A complex bin is two floats, hence twice the count.
    for (int32_t c = 0; c < numChannels(destination); ++c)
        VectorZero(reinterpret_cast<float*>(channel(destination, c)), 2 * numSamples(destination));
}

void SignalDataQueue::push(const SignalDataPtr& block)
{
    if (!block)
        return;
    // The first block fixes the channel count, even if it is empty. Later blocks need at least
    // that many channels, since read copies that many from each.
    if (channelCount_ == -1)
        channelCount_ = numChannels(block);
    if (block->numSamples <= 0)
        return;
    blocks_.push_back(cloneSignal(block));
    size_ += block->numSamples;
}

SignalDataPtr SignalDataQueue::peek(int64_t n) const
{
    // With consume false, read changes no member, so the cast keeps peek's promise of constness.
    return const_cast<SignalDataQueue*>(this)->read(n, true, false);
}
SignalDataPtr SignalDataQueue::pop(int64_t n) { return read(n, true, true); }
void SignalDataQueue::discard(int64_t n) { read(n, false, true); }

// Walks the blocks from the front, copying, consuming or both. Callers must keep n within size():
// a longer read leaves the end of the result unset and takes too much off size_. With two blocks
// of 4 queued, pop(6) erases the first, sets readOffset_ to 2 in the second and leaves a size of
// 2.
SignalDataPtr SignalDataQueue::read(int64_t n, bool copy, bool consume)
{
    SignalDataPtr out;
    if (copy) {
        // Without a known channel count no block can be shaped, so peek and pop return null and
        // leave the queue as it was.
        if (channelCount_ <= 0)
            return nullptr;
        out = createSignalBlock(channelCount_, static_cast<int32_t>(n));
    }
    int64_t remaining = n;
    int32_t offset = readOffset_;
    auto it = blocks_.begin();
    while (remaining > 0 && it != blocks_.end()) {
        const SignalDataPtr& block = *it;
        const int64_t available = block->numSamples - offset;
        const int32_t at = static_cast<int32_t>(n - remaining);
        // Strictly less: a block that is used up exactly falls through to be erased, so
        // readOffset_ stays below the front block's length.
        if (remaining < available) {
            if (copy)
                copyIntoSignal(out, at, block, offset, offset + static_cast<int32_t>(remaining));
            if (consume)
                readOffset_ = offset + static_cast<int32_t>(remaining);
            remaining = 0;
            break;
        }
        if (copy)
            copyIntoSignal(out, at, block, offset, block->numSamples);
        remaining -= available;
        // The read offset applies to the front block alone; the following ones are read from their
        // start.
        offset = 0;
        if (consume) {
            it = blocks_.erase(it);
            readOffset_ = 0;
        } else {
            ++it;
        }
    }
    if (consume)
        size_ -= n;
    return out;
}

void SignalDataQueue::clear()
{
    blocks_.clear();
    size_ = 0;
    readOffset_ = 0;
    // Forgetting the channel count lets the next push set a new one.
    channelCount_ = -1;
}

} // namespace vorn::audio
