// Helpers shared by the kernel library tests.
//
// Thread: the test's thread; the forced path and the processor-path switches of the tests
// are process-wide.
#ifndef HARMOLITH_KERNELS_TESTS_KERNEL_TEST_UTIL_H
#define HARMOLITH_KERNELS_TESTS_KERNEL_TEST_UTIL_H

#include "core/cpu.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace ktest {

// The path KERNELS_TEST_PATH forces for every test (forced_path.cpp), or -1.
int32_t ForcedPath();

// Whether this processor and its system run AVX code (path 5).
inline bool HaveAvx()
{
    uint64_t mask = 0;
    kern::GetCpuFeatures(&mask);
    const uint64_t needs = kern::CpuFeatureAvx | kern::CpuFeatureOsAvx;
    return (mask & needs) == needs;
}

inline uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
inline float FromBits(uint32_t b) { return std::bit_cast<float>(b); }

// Distance in units of the last place between two finite floats (or equal specials).
inline int64_t UlpDistance(float a, float b)
{
    if (std::isnan(a) || std::isnan(b))
        return (std::isnan(a) && std::isnan(b)) ? 0 : INT64_MAX;
    auto key = [](float f) {
        int32_t i = std::bit_cast<int32_t>(f);
        return i < 0 ? static_cast<int64_t>(INT32_MIN) - i : static_cast<int64_t>(i);
    };
    int64_t d = key(a) - key(b);
    return d < 0 ? -d : d;
}

// ULPs of a float result against a double reference, measured in the float's ULP.
inline double UlpError(float got, double want)
{
    if (std::isnan(got) || std::isnan(want))
        return (std::isnan(got) && std::isnan(want)) ? 0 : 1e30;
    if (std::isinf(want))
        return got == want ? 0 : 1e30;
    const double ulp = std::ldexp(1.0, std::max(std::ilogb(static_cast<float>(want)), -126) - 23);
    return std::fabs(static_cast<double>(got) - want) / ulp;
}

// A byte buffer from which a typed vector is placed at a chosen byte offset, with guard
// bytes around it that must stay untouched.
class Placed {
public:
    // The vector starts offset bytes past a 64-byte boundary, with at least 64 guard bytes
    // on each side.
    Placed(size_t bytes, size_t offset, unsigned char guard = 0xA5)
        : storage_(bytes + offset + 192, guard),
          offset_(offset + 64),
          bytes_(bytes),
          guard_(guard)
    {
        base_ = (64 - (reinterpret_cast<uintptr_t>(storage_.data()) & 63)) & 63;
    }
    template <typename T> T* as() { return reinterpret_cast<T*>(Data()); }
    unsigned char* Data() { return storage_.data() + base_ + offset_; }
    bool GuardsIntact() const
    {
        const size_t begin = base_ + offset_, end = begin + bytes_;
        for (size_t pos = 0; pos < storage_.size(); ++pos)
            if ((pos < begin || pos >= end) && storage_[pos] != guard_)
                return false;
        return true;
    }

private:
    std::vector<unsigned char> storage_;
    size_t base_ = 0;
    size_t offset_;
    size_t bytes_;
    unsigned char guard_;
};

// A GenuineIntel processor whose leaf 2 names one cache of the given descriptor.
struct LeafTwoCpu {
    uint8_t descriptor;
    static bool Has(void*) { return true; }
    static void Cpuid(void* c, uint32_t leaf, uint32_t, uint32_t regs[4])
    {
        const auto* self = static_cast<LeafTwoCpu*>(c);
        std::memset(regs, 0, 16);
        if (leaf == 0) {
            regs[0] = 2;
            regs[1] = 0x756E6547u;
            regs[3] = 0x49656E69u;
            regs[2] = 0x6C65746Eu;
        } else if (leaf == 2) {
            regs[0] = 0x01u | (static_cast<uint32_t>(self->descriptor) << 8);
        }
    }
    static uint64_t Xgetbv(void*, uint32_t) { return 0; }
};

// Runs a Python reference script from the test folder with arguments; returns its stdout.
inline std::string RunPython(const std::string& script, const std::string& args)
{
    std::string cmd = std::string(KERNELS_PYTHON) + " " + KERNELS_TEST_DIR + "/" + script + " " + args;
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    if (pclose(p) != 0)
        out.clear();
    return out;
}

// Parses whitespace-separated numbers (decimal or 0x-prefixed hexadecimal integers).
inline std::vector<double> ParseNumbers(const std::string& text)
{
    std::vector<double> v;
    const char* p = text.c_str();
    char* end;
    for (;;) {
        while (*p == ' ' || *p == '\n' || *p == '\t' || *p == '\r')
            ++p;
        if (!*p)
            break;
        double d = std::strtod(p, &end);
        if (end == p)
            break;
        v.push_back(d);
        p = end;
    }
    return v;
}

} // namespace ktest

#endif
