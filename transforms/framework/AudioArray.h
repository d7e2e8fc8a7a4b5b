// Audio blocks as the contract passes them: one-dimensional SAFEARRAYs of floats with
// interleaved frames and any lower bound.
#pragma once

#include "com/automation.h"

// Access to the samples of a block. Empty for a null, non-float or multi-dimensional
// array, so a bad block is never read past its end.
class CAudioArrayAccess {
public:
    explicit CAudioArrayAccess(SAFEARRAY* array);
    ~CAudioArrayAccess();
    CAudioArrayAccess(const CAudioArrayAccess&) = delete;
    CAudioArrayAccess& operator=(const CAudioArrayAccess&) = delete;

    float* Data() const { return m_data; }
    // upper bound - lower bound + 1, never negative.
    LONG Count() const { return m_count; }
    bool Valid() const { return m_valid; }

private:
    SAFEARRAY* m_array = nullptr;
    float* m_data = nullptr;
    LONG m_count = 0;
    bool m_valid = false;
};

// A new block of count floats (VT_R4, lower bound 0), filled from samples when given,
// zeroed otherwise. nullptr when it cannot be allocated.
SAFEARRAY* CreateAudioArray(LONG count, const float* samples = nullptr);
