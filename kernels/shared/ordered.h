// Products and sums with their operand order fixed in the instruction (see shared/windows.h
// for the rules of kernels/shared/). When both operands are NaN, x86 answers with the first
// one, so the order decides a NaN's sign and payload; but compilers take the intrinsics'
// products and sums as commutative and may swap the operands (clang does, GCC so far keeps
// them). Kernels whose NaN bits must match between paths and compilers write these instead.
// The unit's own encoding is used: VEX in AVX units, so no unit mixes the two.
//
// Thread: any thread; the code keeps no state beyond the buffers, tables and records it
// is given.
#ifndef HARMOLITH_KERNELS_SHARED_ORDERED_H
#define HARMOLITH_KERNELS_SHARED_ORDERED_H

#include <emmintrin.h>
#ifdef __AVX__
#include <immintrin.h>
#endif

namespace kern {
namespace {
namespace shared {

#ifdef __AVX__
#define HARMOLITH_KERNELS_ORDERED(name, type, op)                                                                      \
    inline type name(type a, type b)                                                                                   \
    {                                                                                                                  \
        type r;                                                                                                        \
        asm("v" op " %2, %1, %0" : "=x"(r) : "x"(a), "x"(b));                                                          \
        return r;                                                                                                      \
    }
#else
#define HARMOLITH_KERNELS_ORDERED(name, type, op)                                                                      \
    inline type name(type a, type b)                                                                                   \
    {                                                                                                                  \
        asm(op " %1, %0" : "+x"(a) : "x"(b));                                                                          \
        return a;                                                                                                      \
    }
#endif

// a * b and a + b, a's NaN first.
HARMOLITH_KERNELS_ORDERED(MulOrdered, __m128, "mulps")
HARMOLITH_KERNELS_ORDERED(AddOrdered, __m128, "addps")
HARMOLITH_KERNELS_ORDERED(MulOrdered, float, "mulss")
HARMOLITH_KERNELS_ORDERED(AddOrdered, float, "addss")
#ifdef __AVX__
HARMOLITH_KERNELS_ORDERED(MulOrdered, __m256, "mulps")
HARMOLITH_KERNELS_ORDERED(AddOrdered, __m256, "addps")
#endif

#undef HARMOLITH_KERNELS_ORDERED

} // namespace shared
} // namespace
} // namespace kern

#endif
