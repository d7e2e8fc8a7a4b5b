// Second-order IIR section with the bilinear designs the effects use.
#pragma once

#include "AudioStreamOp.h"

class CIIR2Filter : public IAudioStreamOp, public IAudioFilter {
public:
    enum Type { LowPass = 1, HighPass = 2, BandPass = 3, LowShelf = 4, HighShelf = 5, Peaking = 6, Notch = 7 };

    CIIR2Filter() = default;
    virtual ~CIIR2Filter() = default;

    void SetSampleRate(std::int32_t rate) override;
    void Reset() override;
    float Process(float x, std::int64_t position = 0) override;
    std::complex<float> GetResponse(float re, float im) const override;

    // width: bandwidth in Hz for the band-pass, quality for peaking and notch.
    // gain: linear, used by the shelves and the peaking filter.
    void SetFilter(int type, float frequency, float width, float gain);
    // Record equalisation from its three corners; emphasis is the exact inverse.
    void SetRIAA(bool emphasis, float f1, float f2, float f3);
    // The editor's DC removal: a second-order Butterworth high-pass at frequency, held to
    // [1 Hz, 0.49 of the rate], with the coefficients formed in float as the editor always has.
    void SetHighPass(float frequency);

    // Takes another section's coefficients and keeps this one's memory: a design made
    // aside is swapped in between blocks.
    void SetDesignFrom(const CIIR2Filter& design)
    {
        m_b0 = design.m_b0;
        m_b1 = design.m_b1;
        m_b2 = design.m_b2;
        m_a1 = design.m_a1;
        m_a2 = design.m_a2;
    }

    double b0() const { return m_b0; }
    double b1() const { return m_b1; }
    double b2() const { return m_b2; }
    double a1() const { return m_a1; }
    double a2() const { return m_a2; }
    std::int32_t GetSampleRate() const { return m_rate; }

private:
    // Restores `previous` when the new coefficients are not all finite.
    bool KeepFiniteDesign(const double previous[5]);

    double m_y1 = 0.0, m_y2 = 0.0;
    float m_x1 = 0.0f, m_x2 = 0.0f;
    double m_b0 = 1.0, m_b1 = 0.0, m_b2 = 0.0, m_a1 = 0.0, m_a2 = 0.0;
    std::int32_t m_rate = 44100;
};
