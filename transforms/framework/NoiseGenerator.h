// White, pink and brown noise.
#pragma once

#include "IIR2Filter.h"

#include <cstdint>

class CSignalGenerator {
public:
    virtual ~CSignalGenerator() = default;
    virtual int Generate(float* buffer, std::int32_t count) = 0;
};

class CNoiseGenerator : public CSignalGenerator {
public:
    enum Colour { White = 0, Pink = 1, Brown = 2 };

    CNoiseGenerator();
    CNoiseGenerator(const CNoiseGenerator&) = delete;
    CNoiseGenerator& operator=(const CNoiseGenerator&) = delete;
    ~CNoiseGenerator() override;

    // A new seed on every call.
    [[nodiscard]] bool Init(int colour, float mean, float deviation);
    // Pink noise returns the number of samples written, the others the kernel status.
    int Generate(float* buffer, std::int32_t count) override;

private:
    CIIR2Filter m_highPass;
    void* m_random = nullptr;
    int m_colour = White;
    float m_s[7] = {};
    float m_brownGain;
    float m_pinkGain;
};
