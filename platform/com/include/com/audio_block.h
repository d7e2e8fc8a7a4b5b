// The one audio block type of the suite. Audio crosses the COM interfaces as a
// one-dimensional SAFEARRAY of VT_R4 (frames of interleaved channels):
//   - AudioBlockView borrows a caller's array, validated once, with its data locked for
//     the view's life;
//   - AudioBlock owns an array that keeps its capacity between calls, so a reader, filter
//     or stream that hands blocks to a source allocates nothing once it has its size.
// Thread: a view or block belongs to the thread that uses it; neither is shared.
#pragma once

#include <cstddef>
#include <cstdint>

#include "com/automation.h"

namespace com {

class AudioBlockView {
public:
    AudioBlockView() = default;
    // Validates psa: E_POINTER for none; E_INVALIDARG when it is not one dimension of VT_R4
    // with 4-byte elements, when its bounds cannot be read or when it holds more than
    // 2^31 - 1 elements; the error of the data lock otherwise.
    explicit AudioBlockView(SAFEARRAY* psa);
    ~AudioBlockView();
    AudioBlockView(const AudioBlockView&) = delete;
    AudioBlockView& operator=(const AudioBlockView&) = delete;

    HRESULT Status() const { return m_status; }
    float* Data() const { return m_data; }
    // Element (sample) count; 0 until valid.
    std::size_t Count() const { return m_count; }
    LONG LowerBound() const { return m_lower; }
    // Whole frames of `channels` interleaved samples; 0 for no channels.
    std::size_t Frames(int channels) const { return channels > 0 ? m_count / static_cast<std::size_t>(channels) : 0; }

private:
    SAFEARRAY* m_psa = nullptr;
    float* m_data = nullptr;
    std::size_t m_count = 0;
    LONG m_lower = 0;
    HRESULT m_status = E_POINTER;
};

class AudioBlock {
public:
    AudioBlock() = default;
    ~AudioBlock();
    AudioBlock(AudioBlock&& other) noexcept;
    AudioBlock& operator=(AudioBlock&& other) noexcept;
    AudioBlock(const AudioBlock&) = delete;
    AudioBlock& operator=(const AudioBlock&) = delete;

    // An array of exactly `count` samples (lower bound 0) for a source to fill, or null when
    // none can be made (E_OUTOFMEMORY for the caller). A count within the capacity reuses
    // the array already held; contents are not kept across a size change.
    SAFEARRAY* Array(std::size_t count);
    // Adopts psa (destroying the array held before), its capacity being what its data can
    // hold, so an array handed out, passed through a callee and taken back keeps it.
    // E_POINTER for none; E_INVALIDARG when it is not one dimension of VT_R4 with 4-byte
    // elements in memory of this layer that may change size (not FADF_FIXEDSIZE, _AUTO,
    // _STATIC or _EMBEDDED), when it holds more than 2^31 - 1 elements or has elements but
    // no data; DISP_E_ARRAYISLOCKED when its data is locked. A refused array stays the
    // caller's and the block keeps what it held. The bounds stay as they are until the next
    // Array call.
    HRESULT Attach(SAFEARRAY* psa);
    // Gives the held array to the caller as it is now (null when none); the block is then
    // empty.
    [[nodiscard]] SAFEARRAY* Detach() noexcept;
    // The held array as it is now; null when none.
    SAFEARRAY* Get() const { return m_psa; }
    // The samples of the array last handed out, as it is now (a callee may have resized it);
    // null before the first.
    float* Data() const { return m_psa != nullptr ? static_cast<float*>(m_psa->pvData) : nullptr; }
    std::size_t Count() const { return m_psa != nullptr ? m_psa->rgsabound[0].cElements : 0; }
    std::size_t Capacity() const { return m_capacity; }

private:
    // Takes in a resize a callee made (SafeArrayRedim): the data is then exactly what the
    // descriptor says.
    void Sync() noexcept;
    void Free() noexcept;

    SAFEARRAY* m_psa = nullptr;
    float* m_data = nullptr;
    std::size_t m_count = 0;
    std::size_t m_capacity = 0;
};

// Arrays created since the process started (descriptor and data allocations), for tests
// that show a steady-state path makes none.
std::uint64_t SafeArrayAllocationCount() noexcept;

} // namespace com
