// The document's latest noise profile: a one-dimensional VT_R4 array of one magnitude per
// bin, owned here and handed to the noise reduction. Whatever array a caller hands in is
// read only after its shape, type and element count have been checked.
#pragma once

#include <vector>

#include "com/com.h"

class CNoiseProfileArray {
public:
    static constexpr LONG kBins = 1025;

    CNoiseProfileArray() = default;
    ~CNoiseProfileArray() { Reset(); }
    CNoiseProfileArray(const CNoiseProfileArray&) = delete;
    CNoiseProfileArray& operator=(const CNoiseProfileArray&) = delete;

    void Reset();
    // Replaces the array by a new one holding `count` values; false (the old one kept) when
    // `values` is null, the count is not kBins or no array can be made.
    bool Set(const float* values, LONG count);
    SAFEARRAY* Get() const { return m_pArray; }
    bool IsEmpty() const { return m_pArray == nullptr; }
    // The values of the held array (empty when there is none).
    std::vector<float> Values() const { return Values(m_pArray, kBins); }
    // The values of `array` when it is a one-dimensional VT_R4 array of exactly `expected`
    // four-byte elements with readable data; empty otherwise.
    static std::vector<float> Values(SAFEARRAY* array, LONG expected);

private:
    SAFEARRAY* m_pArray = nullptr;
};
