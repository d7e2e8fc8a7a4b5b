// Audio blocks as the contract passes them: one-dimensional SAFEARRAYs of floats with
// interleaved frames and any lower bound, over the suite's one block view.
#pragma once

#include <optional>

#include "com/audio_block.h"
#include "com/automation.h"

// Access to the samples of a block, validated by com::AudioBlockView. Empty for a null,
// non-float or multi-dimensional array, so a bad block is never read past its end; an empty
// block is valid and holds no lock.
class CAudioArrayAccess {
public:
    explicit CAudioArrayAccess(SAFEARRAY* array);
    CAudioArrayAccess(const CAudioArrayAccess&) = delete;
    CAudioArrayAccess& operator=(const CAudioArrayAccess&) = delete;

    float* Data() const { return m_view ? m_view->Data() : nullptr; }
    // upper bound - lower bound + 1, never negative.
    [[nodiscard]] LONG Count() const { return m_view ? static_cast<LONG>(m_view->Count()) : 0; }
    [[nodiscard]] bool Valid() const { return m_valid; }

private:
    std::optional<com::AudioBlockView> m_view;
    bool m_valid = false;
};

// A new block of count floats (VT_R4, lower bound 0), filled from samples when given,
// zeroed otherwise. nullptr when it cannot be allocated.
[[nodiscard]] SAFEARRAY* CreateAudioArray(LONG count, const float* samples = nullptr);
