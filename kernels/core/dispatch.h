// The kernel library's frame: processor paths, the per-operation dispatch tables and the
// helpers that every family uses to define its tables and entry points.
//
// Internal header. It is included by units of every processor path, so it holds only
// declarations and functions with internal linkage: an inline function with external
// linkage could be emitted by an AVX unit and then picked by the linker for the baseline.
//
// Thread: any thread; the tables are constant and the current path is an atomic written
// only by the processor check (relaxed: a record carries its own path, so a call that sees
// the old path is still sound).
#ifndef HARMOLITH_KERNELS_CORE_DISPATCH_H
#define HARMOLITH_KERNELS_CORE_DISPATCH_H

#include <kernels/kernels.h>

#include <atomic>
#include <cstdint>

namespace kern {

// Builds a six-entry table of function pointers for each operation, and the code that calls
// through it, from lists of macro rows. One row yields a function type, a tag type and a table
// declaration; KERN_ENTRY attaches a path's implementation to the tag; KERN_TABLE asks EntryOr for
// paths 2 to 5 and gets the baseline where nothing is attached. At run time a generated entry
// point reads CpuPathIndex once and calls that entry. Order matters: the lists come first, then
// the suffixed declarations, then the KERN_ENTRY lines that name them, and KERN_TABLE is used
// after all of these.
inline constexpr int kPathCount = 6;

// The current path of this copy of the library; written only by the processor check.
extern std::atomic<int32_t> CpuPathIndex;

// The load can be relaxed because the index guards no other data: the tables are constant, so an
// old and a new value both lead to complete entries. The generated entry points index a table with
// the result and no range check, so whatever writes CpuPathIndex has to keep it within 0 to 5;
// SetCpuPathForTest drops other values. Two calls may return different paths when the processor
// check runs between them, so code that needs one path for several steps has to keep the first
// result.
static inline int32_t CurrentPath() noexcept { return CpuPathIndex.load(std::memory_order_relaxed); }

// Path that operations on a record dispatch on: the path that created it. A record may be
// made before KernelLibraryInit and used after it (or the reverse), and the layouts of
// paths differ, so a record is only ever read by the kernels of its own path. A stored
// value outside 0..5 (a damaged or foreign record) falls back to the current path, whose
// implementation then rejects the record by its kind.
static inline int32_t RecordDispatchPath(int32_t storedPath) noexcept
{
    // The cast to unsigned lets one comparison reject both ends: -1 becomes 4294967295 and 6
    // equals the limit, so both go to CurrentPath, while 5 passes through unchanged. The result
    // can therefore index a table directly, even when the stored value was overwritten. Only the
    // range is tested: a damaged value that happens to lie in 0 to 5 is taken as it is, and the
    // kernels of that path then get the record.
    return static_cast<uint32_t>(storedPath) < static_cast<uint32_t>(kPathCount) ? storedPath : CurrentPath();
}

// Test hook: selects a path directly (values outside 0..5 are ignored); returns the old one.
int32_t SetCpuPathForTest(int32_t path) noexcept;

} // namespace kern

// Every operation of the library, by family: X(result, name, parameters, arguments, entry).
// entry is 1 for a public entry point and 0 for the operations that have a dispatch table
// and per-path implementations but no entry point.
#define KERN_OPS_CORE(X)                                                                                               \
    X(void*, AlignedAlloc, (int32_t size), (size), 1)                                                                  \
    X(void, AlignedFree, (void* block), (block), 1)                                                                    \
    X(int32_t, VectorCopy, (const float* src, float* dst, int32_t len), (src, dst, len), 1)                            \
    X(int32_t, ComplexCopy, (const KernelComplex* src, KernelComplex* dst, int32_t len), (src, dst, len), 1)           \
    X(int32_t, VectorZero, (float* vec, int32_t len), (vec, len), 1)                                                   \
    X(int32_t, VectorSet, (float value, float* vec, int32_t len), (value, vec, len), 1)                                \
    X(int32_t, ConvertFloatToDouble, (const float* src, double* dst, int32_t len), (src, dst, len), 1)                 \
    X(int32_t, ConvertDoubleToFloat, (const double* src, float* dst, int32_t len), (src, dst, len), 1)                 \
    X(int32_t, RandomUniformFill, (float* dst, int32_t len, float low, float high, int32_t* seed),                     \
      (dst, len, low, high, seed), 1)                                                                                  \
    X(int32_t, RandomGaussianFill, (float* dst, int32_t len, float mean, float stdDev, int32_t* seed),                 \
      (dst, len, mean, stdDev, seed), 0)                                                                               \
    X(int32_t, ToneGenerate, (float* dst, int32_t len, float magnitude, float relFreq, float* phase, int32_t hint),    \
      (dst, len, magnitude, relFreq, phase, hint), 0)

// Apart from create, which has no record yet, these work on a spec and belong on the path it
// carries, through RecordDispatchPath. KERN_DEFINE_ENTRY would take the current path and could
// hand a spec to kernels that expect another layout. Paths 2 to 5 list their own create, forward
// and inverse, but FftRealGetWorkSize is listed by none of them and FftRealReleaseSpec by path 3
// alone. The baseline versions of these two therefore meet specs that other paths created, which
// limits how far a path may change its layout.
#define KERN_OPS_FFT(X)                                                                                                \
    X(int32_t, FftRealCreateSpec, (FftRealSpec * *spec, int32_t order, int32_t flag, int32_t hint),                    \
      (spec, order, flag, hint), 1)                                                                                    \
    X(int32_t, FftRealReleaseSpec, (FftRealSpec * spec), (spec), 1)                                                    \
    X(int32_t, FftRealGetWorkSize, (const FftRealSpec* spec, int32_t* size), (spec, size), 1)                          \
    X(int32_t, FftRealForward, (const float* src, float* dst, const FftRealSpec* spec, void* work),                    \
      (src, dst, spec, work), 1)                                                                                       \
    X(int32_t, FftRealInverse, (const float* src, float* dst, const FftRealSpec* spec, void* work),                    \
      (src, dst, spec, work), 1)

// The state carries its path just as an FFT spec does. Paths 2 and 3 list all six operations, with
// the same SSSE3 implementations for both, so a state made on either is handled by one set of
// code. Paths 4 and 5 list create, set taps, set delay line and filter, and leave FirRelease and
// FirGetDelayLine to the baseline. A layout change in the SSE4.1 or AVX create function thus has
// to keep what those two baseline functions read, or bring versions of its own along with their
// KERN_ENTRY lines.
#define KERN_OPS_FIR(X)                                                                                                \
    X(int32_t, FirCreate, (FirState * *state, const float* taps, int32_t tapCount, const float* delayLine),            \
      (state, taps, tapCount, delayLine), 1)                                                                           \
    X(int32_t, FirRelease, (FirState * state), (state), 1)                                                             \
    X(int32_t, FirSetTaps, (const float* taps, FirState* state), (taps, state), 1)                                     \
    X(int32_t, FirGetDelayLine, (const FirState* state, float* dst), (state, dst), 1)                                  \
    X(int32_t, FirSetDelayLine, (FirState * state, const float* delayLine), (state, delayLine), 1)                     \
    X(int32_t, FirFilter, (const float* src, float* dst, int32_t len, FirState* state), (src, dst, len, state), 1)

// Taps, delay values and samples are double here, while the FIR family uses float, so buffers
// cannot be passed from one to the other without a conversion. Paths 2 and 3 share SSSE3
// implementations of all five operations. Paths 4 and 5 list four and leave IirRelease to the
// baseline, which then has to release states that the SSE4.1 and AVX create functions made. There
// is no operation that reads the delay line back, so a caller that wants to restore it later has
// to keep its own copy.
#define KERN_OPS_IIR(X)                                                                                                \
    X(int32_t, IirCreate, (IirState * *state, const double* taps, int32_t order, const double* delay),                 \
      (state, taps, order, delay), 1)                                                                                  \
    X(int32_t, IirRelease, (IirState * state), (state), 1)                                                             \
    X(int32_t, IirSetTaps, (const double* taps, IirState* state), (taps, state), 1)                                    \
    X(int32_t, IirSetDelayLine, (IirState * state, const double* delay), (state, delay), 1)                            \
    X(int32_t, IirFilter, (const double* src, double* dst, int32_t len, IirState* state), (src, dst, len, state), 1)

// No record is involved, so these can dispatch on the current path, and a path change between two
// calls does not mix layouts. Paths 2 to 5 list all six, which leaves the baseline to table
// entries 0 and 1. A row gives parameters twice, with types for declarations and as bare names for
// the forwarding call, because a macro cannot strip the types; the two have to stay in the same
// order. KERN_DECLARE_BASELINE turns the first row into int32_t VectorSqrtSse2(const float* src,
// float* dst, int32_t len) noexcept.
#define KERN_OPS_ELEMENTARY(X)                                                                                         \
    X(int32_t, VectorSqrt, (const float* src, float* dst, int32_t len), (src, dst, len), 1)                            \
    X(int32_t, VectorSqrtInPlace, (float* srcDst, int32_t len), (srcDst, len), 1)                                      \
    X(int32_t, VectorExp, (const float* src, float* dst, int32_t len), (src, dst, len), 1)                             \
    X(int32_t, VectorLn, (const float* src, float* dst, int32_t len), (src, dst, len), 1)                              \
    X(int32_t, ComplexMagnitude, (const KernelComplex* src, float* dst, int32_t len), (src, dst, len), 1)              \
    X(int32_t, ComplexPhase, (const KernelComplex* src, float* dst, int32_t len), (src, dst, len), 1)

// An unlisted operation falls to the baseline, not to the next lower path: VectorSubtractInPlace
// has an SSSE3 version on paths 2 and 3 and an AVX one on path 5, yet path 4 runs
// VectorSubtractInPlaceSse2. VectorAddInPlace has a version of its own on path 5 alone.
// ComplexAddInPlace and ComplexDivideInPlace have entry 0, so they get a table but no public
// function and are reached through KERN_CALL. Argument positions differ between rows:
// VectorScaleInPlace takes its factor first, the limit operations take their level last.
#define KERN_OPS_ARITHMETIC(X)                                                                                         \
    X(int32_t, VectorAddInPlace, (const float* src, float* target, int32_t len), (src, target, len), 1)                \
    X(int32_t, VectorSubtractInPlace, (const float* src, float* target, int32_t len), (src, target, len), 1)           \
    X(int32_t, VectorMultiplyInPlace, (const float* src, float* target, int32_t len), (src, target, len), 1)           \
    X(int32_t, VectorDivideInPlace, (const float* divisor, float* target, int32_t len), (divisor, target, len), 1)     \
    X(int32_t, VectorScaleInPlace, (float factor, float* vec, int32_t len), (factor, vec, len), 1)                     \
    X(int32_t, VectorAbs, (const float* src, float* dst, int32_t len), (src, dst, len), 1)                             \
    X(int32_t, VectorSquare, (const float* src, float* dst, int32_t len), (src, dst, len), 1)                          \
    X(int32_t, VectorFlip, (const float* src, float* dst, int32_t len), (src, dst, len), 1)                            \
    X(int32_t, VectorFlipInPlace, (float* vec, int32_t len), (vec, len), 1)                                            \
    X(int32_t, ComplexAddInPlace, (const KernelComplex* src, KernelComplex* target, int32_t len), (src, target, len),  \
      0)                                                                                                               \
    X(int32_t, ComplexSubtractInPlace, (const KernelComplex* src, KernelComplex* target, int32_t len),                 \
      (src, target, len), 1)                                                                                           \
    X(int32_t, ComplexMultiplyInPlace, (const KernelComplex* src, KernelComplex* target, int32_t len),                 \
      (src, target, len), 1)                                                                                           \
    X(int32_t, ComplexDivideInPlace, (const KernelComplex* divisor, KernelComplex* target, int32_t len),               \
      (divisor, target, len), 0)                                                                                       \
    X(int32_t, ComplexFromParts, (const float* re, const float* im, KernelComplex* dst, int32_t len),                  \
      (re, im, dst, len), 1)                                                                                           \
    X(int32_t, VectorLimitAbove, (const float* src, float* dst, int32_t len, float level), (src, dst, len, level), 1)  \
    X(int32_t, VectorLimitBelow, (const float* src, float* dst, int32_t len, float level), (src, dst, len, level), 1)  \
    X(int32_t, VectorLimitAboveInPlace, (float* vec, int32_t len, float level), (vec, len, level), 1)

// The return value is the status, so the reductions deliver their result through a pointer: sum,
// norm or result. The Kaiser and Bartlett windows, VectorMax and VectorMin have entry 0; changing
// that to 1 makes KERN_DEFINE_ENTRY emit an extern "C" function of the same name, which then also
// needs a matching public declaration for callers. Paths 2 to 5 list every operation of this
// family. FilterMedian is the one here for which path 3 names a different implementation from path
// 2, so a change to FilterMedianSsse3 does not reach path 3.
#define KERN_OPS_STATISTICS(X)                                                                                         \
    X(int32_t, WindowHammingInPlace, (float* vec, int32_t len), (vec, len), 1)                                         \
    X(int32_t, WindowHannInPlace, (float* vec, int32_t len), (vec, len), 1)                                            \
    X(int32_t, WindowBlackmanInPlace, (float* vec, int32_t len, float alpha), (vec, len, alpha), 1)                    \
    X(int32_t, WindowKaiserInPlace, (float* vec, int32_t len, float alpha), (vec, len, alpha), 0)                      \
    X(int32_t, WindowBartlettInPlace, (float* vec, int32_t len), (vec, len), 0)                                        \
    X(int32_t, VectorSum, (const float* src, int32_t len, float* sum, int32_t hint), (src, len, sum, hint), 1)         \
    X(int32_t, VectorNormL2, (const float* src, int32_t len, float* norm), (src, len, norm), 1)                        \
    X(int32_t, VectorMax, (const float* src, int32_t len, float* result), (src, len, result), 0)                       \
    X(int32_t, VectorMin, (const float* src, int32_t len, float* result), (src, len, result), 0)                       \
    X(int32_t, GoertzelBin, (const float* src, int32_t len, KernelComplex* result, float relFreq),                     \
      (src, len, result, relFreq), 1)                                                                                  \
    X(int32_t, FilterMedian, (const float* src, float* dst, int32_t len, int32_t maskSize), (src, dst, len, maskSize), \
      1)

// The effect library's extras (the in-place transforms dispatch on their spec, written by
// hand; the others on the current path).
#define KERN_OPS_EXTRAS_CURRENT(X)                                                                                     \
    X(int32_t, VectorMultiply, (const float* a, const float* b, float* dst, int32_t len), (a, b, dst, len), 1)         \
    X(int32_t, VectorAdd, (const float* a, const float* b, float* dst, int32_t len), (a, b, dst, len), 1)              \
    X(int32_t, ComplexMultiply, (const KernelComplex* a, const KernelComplex* b, KernelComplex* dst, int32_t len),     \
      (a, b, dst, len), 1)                                                                                             \
    X(int32_t, VectorDownsample,                                                                                       \
      (const float* src, int32_t len, float* dst, int32_t* dstLen, int32_t factor, int32_t* phase),                    \
      (src, len, dst, dstLen, factor, phase), 1)                                                                       \
    X(int32_t, RandomGaussianStateCreate, (RandomGaussianState * *state, float mean, float stdDev, int32_t seed),      \
      (state, mean, stdDev, seed), 1)                                                                                  \
    X(int32_t, RandomGaussianStateRelease, (RandomGaussianState * state), (state), 1)                                  \
    X(int32_t, RandomGaussianGenerate, (float* dst, int32_t len, RandomGaussianState* state), (dst, len, state), 1)
// The two in-place transforms stand outside KERN_OPS_EXTRAS_CURRENT so that running
// KERN_DEFINE_ENTRY over that list cannot give them an entry point on the current path; their
// entry 0 has the same effect when the whole list is used. No path section lists any of the nine
// extras, so a table defined with KERN_TABLE holds the baseline in all six entries. A faster
// version for one path needs just a KERN_ENTRY line in that path's section, since the suffixed
// declarations already cover this list.
#define KERN_OPS_EXTRAS(X)                                                                                             \
    X(int32_t, FftRealForwardInPlace, (float* buffer, const FftRealSpec* spec, void* work), (buffer, spec, work), 0)   \
    X(int32_t, FftRealInverseInPlace, (float* buffer, const FftRealSpec* spec, void* work), (buffer, spec, work), 0)   \
    KERN_OPS_EXTRAS_CURRENT(X)

// Joins the families for macros that must see every operation: the table declarations and the
// per-path suffixed declarations. A new family has to be added here, or its operations get no
// function type, tag or table. Names have to be unique across families, because each becomes an
// identifier in namespace kern; VectorAdd and VectorAddInPlace are different operations with
// different parameters. A row alone gives declarations only, so a new operation also needs a
// baseline implementation and a KERN_TABLE line in one unit, otherwise the first use of its table
// fails at link time.
#define KERN_OPS_ALL(X)                                                                                                \
    KERN_OPS_CORE(X)                                                                                                   \
    KERN_OPS_FFT(X)                                                                                                    \
    KERN_OPS_FIR(X)                                                                                                    \
    KERN_OPS_IIR(X)                                                                                                    \
    KERN_OPS_ELEMENTARY(X)                                                                                             \
    KERN_OPS_ARITHMETIC(X)                                                                                             \
    KERN_OPS_STATISTICS(X)                                                                                             \
    KERN_OPS_EXTRAS(X)

// For every operation: its function-pointer type kern::<Name>Fn, a tag type kern::<Name>Op
// and its six-entry table kern::<Name>Table, indexed by path. Each family defines its
// tables in its own unit (KERN_TABLE below).
#define KERN_DECLARE_TABLE(ret, name, params, args, entry)                                                             \
    using name##Fn = ret(*) params noexcept;                                                                           \
    struct name##Op;                                                                                                   \
    extern const name##Fn name##Table[kPathCount];
namespace kern {
// For VectorZero this yields VectorZeroFn, a pointer to int32_t(float*, int32_t) noexcept, the
// incomplete type VectorZeroOp, and extern const VectorZeroFn VectorZeroTable[6]. The extern is
// needed: a const object at namespace scope has internal linkage by default, and this earlier
// declaration is what gives the definition from KERN_TABLE external linkage. The unit that defines
// a table thus has to include this header and define it inside namespace kern. As noexcept is part
// of the pointer type, an implementation declared without it does not fit into the table.
KERN_OPS_ALL(KERN_DECLARE_TABLE)
} // namespace kern
#undef KERN_DECLARE_TABLE

// Entries of paths 2 to 5. Each path lists, in its own section below, the operations for
// which it has an implementation of its own: KERN_ENTRY(name, path, implementation). An
// operation a path does not list runs the baseline on that path. The sections are apart so
// that each path's entries change without touching another's.
namespace kern {
// Records at compile time whether a path has its own version of an operation; this general form
// answers for pairs that no KERN_ENTRY names. The key is the tag type, not the function type,
// because operations with equal signatures share the latter: VectorSqrtFn, VectorExpFn and
// VectorLnFn are one and the same type and their entries would collide. A specialisation has to be
// visible before the pair is first used, which holds as long as the KERN_ENTRY lines stay in this
// header, ahead of the tables.
template <typename Op, int Path> struct PathEntry {
    // The general form has no fn member, so reading fn for an unlisted pair is a compile error and
    // cannot yield a null pointer. Code that looks at fn has to test kOwn first, as EntryOr does.
    static constexpr bool kOwn = false;
};
// Picks one table entry: for VectorAddInPlaceOp and path 4 it returns the baseline it was given,
// for path 5 VectorAddInPlaceAvx. Being consteval, it runs in the compiler, so the tables hold
// their addresses before any dynamic initialiser runs, and a call made that early already finds a
// filled table. It also leaves no function body behind in the object file, which keeps this
// template within the header's rule on linkage. Op and Path have to be spelled out by the caller,
// since neither can be deduced from the argument.
template <typename Op, int Path, typename Fn> consteval Fn EntryOr(Fn baseline)
{
    // The constexpr form is required: it discards the untaken branch, so PathEntry::fn is not
    // looked up for a pair without one. With a plain if both branches would be compiled, and each
    // unlisted operation would fail to build.
    if constexpr (PathEntry<Op, Path>::kOwn)
        return PathEntry<Op, Path>::fn;
    else
        return baseline;
}
} // namespace kern
// Use it at global scope: it opens namespace kern itself, and inside kern it would open kern::kern
// instead. Naming one operation and path twice is a redefinition error, so a duplicate line does
// not silently win. KERN_TABLE asks for paths 2 to 5 only; a line for path 0 or 1 would compile
// and have no effect. The implementation may carry another path's suffix, as path 3 does with many
// SSSE3 functions, provided every processor that gets the path can run it: SelectCpuPath gives
// path 3 only when the SSSE3 bit is set.
#define KERN_ENTRY(name, path, impl)                                                                                   \
    namespace kern {                                                                                                   \
    template <> struct PathEntry<name##Op, path> {                                                                     \
        static constexpr bool kOwn = true;                                                                             \
        static constexpr name##Fn fn = impl;                                                                           \
    };                                                                                                                 \
    }

// Declares the implementations <Name><Suffix> of every operation for one path's suffix;
// only those that a section lists need to exist.
#define KERN_DECLARE_SUFFIXED(suffix)                                                                                  \
    namespace kern {                                                                                                   \
    KERN_OPS_ALL(KERN_DECLARE_SUFFIXED_ONE_##suffix)                                                                   \
    }
// The operation lists pass five arguments to their macro and have no room for a suffix, so there
// is one such macro per suffix. KERN_DECLARE_SUFFIXED(Ssse3) pastes its argument onto the common
// prefix to find this one; a new suffix needs a macro of its own here before it can be declared.
// The first row of KERN_OPS_CORE becomes void* AlignedAllocSsse3(int32_t size) noexcept. The entry
// argument is ignored, so operations without a public entry point are declared as well.
#define KERN_DECLARE_SUFFIXED_ONE_Ssse3(ret, name, params, args, entry) ret name##Ssse3 params noexcept;
// Six operations use a function with this suffix: VectorScaleInPlace, FilterMedian, and the FFT
// create, release, forward and inverse. The other operations that path 3 lists name SSSE3
// functions. For the FFT, path 3 names these functions for create and release alike, whereas path
// 2 pairs its SSSE3 create with the baseline release. Moving just one of that pair to another
// suffix would let one implementation release what another built.
#define KERN_DECLARE_SUFFIXED_ONE_Ssse3Movbe(ret, name, params, args, entry) ret name##Ssse3Movbe params noexcept;
// Declaring a name does not put it to use. AlignedAllocSse41 and AlignedFreeSse41 are declared by
// this macro, but path 4 lists neither, so both operations run the baseline there, as they do on
// path 5. Paths 2 and 3 list the two together. Keep them paired: AlignedFree gets nothing but the
// pointer and cannot tell which implementation allocated the block.
#define KERN_DECLARE_SUFFIXED_ONE_Sse41(ret, name, params, args, entry) ret name##Sse41 params noexcept;
// To add an AVX version, define the function with this name and signature in namespace kern and
// add its KERN_ENTRY line for path 5. Without that line the build still succeeds and the table
// goes on holding the baseline. Outside the extras, path 5 leaves seven operations to the
// baseline: AlignedAlloc, AlignedFree, FftRealReleaseSpec, FftRealGetWorkSize, FirRelease,
// FirGetDelayLine and IirRelease.
#define KERN_DECLARE_SUFFIXED_ONE_Avx(ret, name, params, args, entry) ret name##Avx params noexcept;

// ---- Paths 2 and 3 (SSSE3, SSSE3 with MOVBE): kernels/ssse3 ----
KERN_DECLARE_SUFFIXED(Ssse3)
KERN_DECLARE_SUFFIXED(Ssse3Movbe)
// KERN_SSSE3_ENTRIES_BEGIN
KERN_ENTRY(AlignedAlloc, 2, AlignedAllocSsse3)
KERN_ENTRY(AlignedAlloc, 3, AlignedAllocSsse3)
KERN_ENTRY(AlignedFree, 2, AlignedFreeSsse3)
KERN_ENTRY(AlignedFree, 3, AlignedFreeSsse3)
KERN_ENTRY(VectorCopy, 2, VectorCopySsse3)
KERN_ENTRY(VectorCopy, 3, VectorCopySsse3)
KERN_ENTRY(ComplexCopy, 2, ComplexCopySsse3)
KERN_ENTRY(ComplexCopy, 3, ComplexCopySsse3)
KERN_ENTRY(VectorZero, 2, VectorZeroSsse3)
KERN_ENTRY(VectorZero, 3, VectorZeroSsse3)
KERN_ENTRY(VectorSet, 2, VectorSetSsse3)
KERN_ENTRY(VectorSet, 3, VectorSetSsse3)
KERN_ENTRY(RandomUniformFill, 2, RandomUniformFillSsse3)
KERN_ENTRY(RandomUniformFill, 3, RandomUniformFillSsse3)
KERN_ENTRY(RandomGaussianFill, 2, RandomGaussianFillSsse3)
KERN_ENTRY(RandomGaussianFill, 3, RandomGaussianFillSsse3)
KERN_ENTRY(ToneGenerate, 2, ToneGenerateSsse3)
KERN_ENTRY(ToneGenerate, 3, ToneGenerateSsse3)
KERN_ENTRY(IirCreate, 2, IirCreateSsse3)
KERN_ENTRY(IirCreate, 3, IirCreateSsse3)
KERN_ENTRY(IirRelease, 2, IirReleaseSsse3)
KERN_ENTRY(IirRelease, 3, IirReleaseSsse3)
KERN_ENTRY(IirSetTaps, 2, IirSetTapsSsse3)
KERN_ENTRY(IirSetTaps, 3, IirSetTapsSsse3)
KERN_ENTRY(IirSetDelayLine, 2, IirSetDelayLineSsse3)
KERN_ENTRY(IirSetDelayLine, 3, IirSetDelayLineSsse3)
KERN_ENTRY(IirFilter, 2, IirFilterSsse3)
KERN_ENTRY(IirFilter, 3, IirFilterSsse3)
KERN_ENTRY(ComplexMagnitude, 2, ComplexMagnitudeSsse3)
KERN_ENTRY(ComplexMagnitude, 3, ComplexMagnitudeSsse3)
KERN_ENTRY(ComplexPhase, 2, ComplexPhaseSsse3)
KERN_ENTRY(ComplexPhase, 3, ComplexPhaseSsse3)
KERN_ENTRY(VectorSubtractInPlace, 2, VectorSubtractInPlaceSsse3)
KERN_ENTRY(VectorSubtractInPlace, 3, VectorSubtractInPlaceSsse3)
KERN_ENTRY(VectorMultiplyInPlace, 2, VectorMultiplyInPlaceSsse3)
KERN_ENTRY(VectorMultiplyInPlace, 3, VectorMultiplyInPlaceSsse3)
KERN_ENTRY(VectorAbs, 2, VectorAbsSsse3)
KERN_ENTRY(VectorAbs, 3, VectorAbsSsse3)
KERN_ENTRY(VectorFlip, 2, VectorFlipSsse3)
KERN_ENTRY(VectorFlip, 3, VectorFlipSsse3)
KERN_ENTRY(VectorFlipInPlace, 2, VectorFlipInPlaceSsse3)
KERN_ENTRY(VectorFlipInPlace, 3, VectorFlipInPlaceSsse3)
KERN_ENTRY(ComplexAddInPlace, 2, ComplexAddInPlaceSsse3)
KERN_ENTRY(ComplexAddInPlace, 3, ComplexAddInPlaceSsse3)
KERN_ENTRY(ComplexSubtractInPlace, 2, ComplexSubtractInPlaceSsse3)
KERN_ENTRY(ComplexSubtractInPlace, 3, ComplexSubtractInPlaceSsse3)
KERN_ENTRY(ComplexMultiplyInPlace, 2, ComplexMultiplyInPlaceSsse3)
KERN_ENTRY(ComplexMultiplyInPlace, 3, ComplexMultiplyInPlaceSsse3)
KERN_ENTRY(ComplexDivideInPlace, 2, ComplexDivideInPlaceSsse3)
KERN_ENTRY(ComplexDivideInPlace, 3, ComplexDivideInPlaceSsse3)
KERN_ENTRY(ComplexFromParts, 2, ComplexFromPartsSsse3)
KERN_ENTRY(ComplexFromParts, 3, ComplexFromPartsSsse3)
KERN_ENTRY(WindowHammingInPlace, 2, WindowHammingInPlaceSsse3)
KERN_ENTRY(WindowHammingInPlace, 3, WindowHammingInPlaceSsse3)
KERN_ENTRY(WindowHannInPlace, 2, WindowHannInPlaceSsse3)
KERN_ENTRY(WindowHannInPlace, 3, WindowHannInPlaceSsse3)
KERN_ENTRY(WindowBlackmanInPlace, 2, WindowBlackmanInPlaceSsse3)
KERN_ENTRY(WindowBlackmanInPlace, 3, WindowBlackmanInPlaceSsse3)
KERN_ENTRY(WindowKaiserInPlace, 2, WindowKaiserInPlaceSsse3)
KERN_ENTRY(WindowKaiserInPlace, 3, WindowKaiserInPlaceSsse3)
KERN_ENTRY(WindowBartlettInPlace, 2, WindowBartlettInPlaceSsse3)
KERN_ENTRY(WindowBartlettInPlace, 3, WindowBartlettInPlaceSsse3)
KERN_ENTRY(VectorSum, 2, VectorSumSsse3)
KERN_ENTRY(VectorSum, 3, VectorSumSsse3)
KERN_ENTRY(VectorMax, 2, VectorMaxSsse3)
KERN_ENTRY(VectorMax, 3, VectorMaxSsse3)
KERN_ENTRY(VectorMin, 2, VectorMinSsse3)
KERN_ENTRY(VectorMin, 3, VectorMinSsse3)
KERN_ENTRY(GoertzelBin, 2, GoertzelBinSsse3)
KERN_ENTRY(GoertzelBin, 3, GoertzelBinSsse3)
KERN_ENTRY(VectorScaleInPlace, 2, VectorScaleInPlaceSsse3)
KERN_ENTRY(VectorScaleInPlace, 3, VectorScaleInPlaceSsse3Movbe)
KERN_ENTRY(FilterMedian, 2, FilterMedianSsse3)
KERN_ENTRY(FilterMedian, 3, FilterMedianSsse3Movbe)
KERN_ENTRY(ConvertFloatToDouble, 2, ConvertFloatToDoubleSsse3)
KERN_ENTRY(ConvertFloatToDouble, 3, ConvertFloatToDoubleSsse3)
KERN_ENTRY(ConvertDoubleToFloat, 2, ConvertDoubleToFloatSsse3)
KERN_ENTRY(ConvertDoubleToFloat, 3, ConvertDoubleToFloatSsse3)
KERN_ENTRY(VectorSqrt, 2, VectorSqrtSsse3)
KERN_ENTRY(VectorSqrt, 3, VectorSqrtSsse3)
KERN_ENTRY(VectorSqrtInPlace, 2, VectorSqrtInPlaceSsse3)
KERN_ENTRY(VectorSqrtInPlace, 3, VectorSqrtInPlaceSsse3)
KERN_ENTRY(VectorExp, 2, VectorExpSsse3)
KERN_ENTRY(VectorExp, 3, VectorExpSsse3)
KERN_ENTRY(VectorLn, 2, VectorLnSsse3)
KERN_ENTRY(VectorLn, 3, VectorLnSsse3)
KERN_ENTRY(VectorNormL2, 2, VectorNormL2Ssse3)
KERN_ENTRY(VectorNormL2, 3, VectorNormL2Ssse3)
KERN_ENTRY(VectorSquare, 2, VectorSquareSsse3)
KERN_ENTRY(VectorSquare, 3, VectorSquareSsse3)
KERN_ENTRY(VectorDivideInPlace, 2, VectorDivideInPlaceSsse3)
KERN_ENTRY(VectorDivideInPlace, 3, VectorDivideInPlaceSsse3)
KERN_ENTRY(VectorLimitAbove, 2, VectorLimitAboveSsse3)
KERN_ENTRY(VectorLimitAbove, 3, VectorLimitAboveSsse3)
KERN_ENTRY(VectorLimitBelow, 2, VectorLimitBelowSsse3)
KERN_ENTRY(VectorLimitBelow, 3, VectorLimitBelowSsse3)
KERN_ENTRY(VectorLimitAboveInPlace, 2, VectorLimitAboveInPlaceSsse3)
KERN_ENTRY(VectorLimitAboveInPlace, 3, VectorLimitAboveInPlaceSsse3)
KERN_ENTRY(FftRealCreateSpec, 2, FftRealCreateSpecSsse3)
KERN_ENTRY(FftRealCreateSpec, 3, FftRealCreateSpecSsse3Movbe)
KERN_ENTRY(FftRealForward, 2, FftRealForwardSsse3)
KERN_ENTRY(FftRealForward, 3, FftRealForwardSsse3Movbe)
KERN_ENTRY(FftRealInverse, 2, FftRealInverseSsse3)
KERN_ENTRY(FftRealInverse, 3, FftRealInverseSsse3Movbe)
KERN_ENTRY(FftRealReleaseSpec, 3, FftRealReleaseSpecSsse3Movbe)
KERN_ENTRY(FirCreate, 2, FirCreateSsse3)
KERN_ENTRY(FirCreate, 3, FirCreateSsse3)
KERN_ENTRY(FirRelease, 2, FirReleaseSsse3)
KERN_ENTRY(FirRelease, 3, FirReleaseSsse3)
KERN_ENTRY(FirSetTaps, 2, FirSetTapsSsse3)
KERN_ENTRY(FirSetTaps, 3, FirSetTapsSsse3)
KERN_ENTRY(FirGetDelayLine, 2, FirGetDelayLineSsse3)
KERN_ENTRY(FirGetDelayLine, 3, FirGetDelayLineSsse3)
KERN_ENTRY(FirSetDelayLine, 2, FirSetDelayLineSsse3)
KERN_ENTRY(FirSetDelayLine, 3, FirSetDelayLineSsse3)
KERN_ENTRY(FirFilter, 2, FirFilterSsse3)
KERN_ENTRY(FirFilter, 3, FirFilterSsse3)
// KERN_SSSE3_ENTRIES_END

// ---- Path 4 (SSE4.1): kernels/sse41 ----
KERN_DECLARE_SUFFIXED(Sse41)
// KERN_SSE41_ENTRIES_BEGIN
KERN_ENTRY(VectorCopy, 4, VectorCopySse41)
KERN_ENTRY(ComplexCopy, 4, ComplexCopySse41)
KERN_ENTRY(VectorZero, 4, VectorZeroSse41)
KERN_ENTRY(VectorSet, 4, VectorSetSse41)
KERN_ENTRY(ConvertFloatToDouble, 4, ConvertFloatToDoubleSse41)
KERN_ENTRY(ConvertDoubleToFloat, 4, ConvertDoubleToFloatSse41)
KERN_ENTRY(RandomUniformFill, 4, RandomUniformFillSse41)
KERN_ENTRY(RandomGaussianFill, 4, RandomGaussianFillSse41)
KERN_ENTRY(ToneGenerate, 4, ToneGenerateSse41)
KERN_ENTRY(FftRealCreateSpec, 4, FftRealCreateSpecSse41)
KERN_ENTRY(FftRealForward, 4, FftRealForwardSse41)
KERN_ENTRY(FftRealInverse, 4, FftRealInverseSse41)
KERN_ENTRY(FirCreate, 4, FirCreateSse41)
KERN_ENTRY(FirSetTaps, 4, FirSetTapsSse41)
KERN_ENTRY(FirSetDelayLine, 4, FirSetDelayLineSse41)
KERN_ENTRY(FirFilter, 4, FirFilterSse41)
KERN_ENTRY(IirCreate, 4, IirCreateSse41)
KERN_ENTRY(IirSetTaps, 4, IirSetTapsSse41)
KERN_ENTRY(IirSetDelayLine, 4, IirSetDelayLineSse41)
KERN_ENTRY(IirFilter, 4, IirFilterSse41)
KERN_ENTRY(VectorSqrt, 4, VectorSqrtSse41)
KERN_ENTRY(VectorSqrtInPlace, 4, VectorSqrtInPlaceSse41)
KERN_ENTRY(VectorExp, 4, VectorExpSse41)
KERN_ENTRY(VectorLn, 4, VectorLnSse41)
KERN_ENTRY(ComplexMagnitude, 4, ComplexMagnitudeSse41)
KERN_ENTRY(ComplexPhase, 4, ComplexPhaseSse41)
KERN_ENTRY(VectorDivideInPlace, 4, VectorDivideInPlaceSse41)
KERN_ENTRY(VectorScaleInPlace, 4, VectorScaleInPlaceSse41)
KERN_ENTRY(VectorAbs, 4, VectorAbsSse41)
KERN_ENTRY(VectorSquare, 4, VectorSquareSse41)
KERN_ENTRY(VectorFlip, 4, VectorFlipSse41)
KERN_ENTRY(VectorFlipInPlace, 4, VectorFlipInPlaceSse41)
KERN_ENTRY(ComplexMultiplyInPlace, 4, ComplexMultiplyInPlaceSse41)
KERN_ENTRY(ComplexDivideInPlace, 4, ComplexDivideInPlaceSse41)
KERN_ENTRY(ComplexFromParts, 4, ComplexFromPartsSse41)
KERN_ENTRY(VectorLimitAbove, 4, VectorLimitAboveSse41)
KERN_ENTRY(VectorLimitBelow, 4, VectorLimitBelowSse41)
KERN_ENTRY(VectorLimitAboveInPlace, 4, VectorLimitAboveInPlaceSse41)
KERN_ENTRY(WindowHammingInPlace, 4, WindowHammingInPlaceSse41)
KERN_ENTRY(WindowHannInPlace, 4, WindowHannInPlaceSse41)
KERN_ENTRY(WindowBlackmanInPlace, 4, WindowBlackmanInPlaceSse41)
KERN_ENTRY(WindowKaiserInPlace, 4, WindowKaiserInPlaceSse41)
KERN_ENTRY(WindowBartlettInPlace, 4, WindowBartlettInPlaceSse41)
KERN_ENTRY(VectorSum, 4, VectorSumSse41)
KERN_ENTRY(VectorNormL2, 4, VectorNormL2Sse41)
KERN_ENTRY(VectorMax, 4, VectorMaxSse41)
KERN_ENTRY(VectorMin, 4, VectorMinSse41)
KERN_ENTRY(GoertzelBin, 4, GoertzelBinSse41)
KERN_ENTRY(FilterMedian, 4, FilterMedianSse41)
// KERN_SSE41_ENTRIES_END

// ---- Path 5 (AVX): kernels/avx ----
KERN_DECLARE_SUFFIXED(Avx)
// KERN_AVX_ENTRIES_BEGIN
KERN_ENTRY(FftRealCreateSpec, 5, FftRealCreateSpecAvx)
KERN_ENTRY(FftRealForward, 5, FftRealForwardAvx)
KERN_ENTRY(FftRealInverse, 5, FftRealInverseAvx)
KERN_ENTRY(VectorAddInPlace, 5, VectorAddInPlaceAvx)
KERN_ENTRY(VectorSubtractInPlace, 5, VectorSubtractInPlaceAvx)
KERN_ENTRY(VectorMultiplyInPlace, 5, VectorMultiplyInPlaceAvx)
KERN_ENTRY(VectorScaleInPlace, 5, VectorScaleInPlaceAvx)
KERN_ENTRY(VectorSquare, 5, VectorSquareAvx)
KERN_ENTRY(VectorAbs, 5, VectorAbsAvx)
KERN_ENTRY(ComplexMagnitude, 5, ComplexMagnitudeAvx)
KERN_ENTRY(ComplexPhase, 5, ComplexPhaseAvx)
KERN_ENTRY(VectorFlip, 5, VectorFlipAvx)
KERN_ENTRY(VectorFlipInPlace, 5, VectorFlipInPlaceAvx)
KERN_ENTRY(FirCreate, 5, FirCreateAvx)
KERN_ENTRY(FirSetTaps, 5, FirSetTapsAvx)
KERN_ENTRY(FirSetDelayLine, 5, FirSetDelayLineAvx)
KERN_ENTRY(FirFilter, 5, FirFilterAvx)
KERN_ENTRY(IirCreate, 5, IirCreateAvx)
KERN_ENTRY(IirSetTaps, 5, IirSetTapsAvx)
KERN_ENTRY(IirSetDelayLine, 5, IirSetDelayLineAvx)
KERN_ENTRY(IirFilter, 5, IirFilterAvx)
KERN_ENTRY(VectorDivideInPlace, 5, VectorDivideInPlaceAvx)
KERN_ENTRY(VectorLimitAboveInPlace, 5, VectorLimitAboveInPlaceAvx)
KERN_ENTRY(VectorSum, 5, VectorSumAvx)
KERN_ENTRY(VectorSqrt, 5, VectorSqrtAvx)
KERN_ENTRY(VectorSqrtInPlace, 5, VectorSqrtInPlaceAvx)
KERN_ENTRY(VectorExp, 5, VectorExpAvx)
KERN_ENTRY(VectorLn, 5, VectorLnAvx)
KERN_ENTRY(VectorNormL2, 5, VectorNormL2Avx)
KERN_ENTRY(VectorCopy, 5, VectorCopyAvx)
KERN_ENTRY(ComplexCopy, 5, ComplexCopyAvx)
KERN_ENTRY(VectorZero, 5, VectorZeroAvx)
KERN_ENTRY(VectorSet, 5, VectorSetAvx)
KERN_ENTRY(RandomUniformFill, 5, RandomUniformFillAvx)
KERN_ENTRY(WindowHammingInPlace, 5, WindowHammingInPlaceAvx)
KERN_ENTRY(WindowHannInPlace, 5, WindowHannInPlaceAvx)
KERN_ENTRY(WindowBlackmanInPlace, 5, WindowBlackmanInPlaceAvx)
KERN_ENTRY(GoertzelBin, 5, GoertzelBinAvx)
KERN_ENTRY(FilterMedian, 5, FilterMedianAvx)
KERN_ENTRY(ConvertFloatToDouble, 5, ConvertFloatToDoubleAvx)
KERN_ENTRY(ConvertDoubleToFloat, 5, ConvertDoubleToFloatAvx)
KERN_ENTRY(RandomGaussianFill, 5, RandomGaussianFillAvx)
KERN_ENTRY(ToneGenerate, 5, ToneGenerateAvx)
KERN_ENTRY(ComplexAddInPlace, 5, ComplexAddInPlaceAvx)
KERN_ENTRY(ComplexSubtractInPlace, 5, ComplexSubtractInPlaceAvx)
KERN_ENTRY(ComplexMultiplyInPlace, 5, ComplexMultiplyInPlaceAvx)
KERN_ENTRY(ComplexDivideInPlace, 5, ComplexDivideInPlaceAvx)
KERN_ENTRY(ComplexFromParts, 5, ComplexFromPartsAvx)
KERN_ENTRY(VectorLimitAbove, 5, VectorLimitAboveAvx)
KERN_ENTRY(VectorLimitBelow, 5, VectorLimitBelowAvx)
KERN_ENTRY(WindowKaiserInPlace, 5, WindowKaiserInPlaceAvx)
KERN_ENTRY(WindowBartlettInPlace, 5, WindowBartlettInPlaceAvx)
KERN_ENTRY(VectorMax, 5, VectorMaxAvx)
KERN_ENTRY(VectorMin, 5, VectorMinAvx)
// KERN_AVX_ENTRIES_END

// Defines the entry point of an operation that dispatches on the current path: one load
// of the path index and one indirect call, no check and no state of its own.
#define KERN_DEFINE_ENTRY_1(ret, name, params, args)                                                                   \
    extern "C" ret name params noexcept { return ::kern::name##Table[::kern::CurrentPath()] args; }
#define KERN_DEFINE_ENTRY_0(ret, name, params, args)
#define KERN_DEFINE_ENTRY(ret, name, params, args, entry) KERN_DEFINE_ENTRY_##entry(ret, name, params, args)

// Declares the baseline implementation kern::<Name>Sse2 of an operation; a family may use
// it over its list: KERN_OPS_ELEMENTARY(KERN_DECLARE_BASELINE) inside namespace kern.
#define KERN_DECLARE_BASELINE(ret, name, params, args, entry) ret name##Sse2 params noexcept;

// The table of an operation: entries 0 and 1 the baseline implementation (kern::<Name>Sse2,
// or the one given), entries 2 to 5 what the paths' sections list, else the baseline.
#define KERN_TABLE_WITH_BASELINE(name, baseline)                                                                       \
    const name##Fn name##Table[kPathCount] = {baseline,                                                                \
                                              baseline,                                                                \
                                              EntryOr<name##Op, 2, name##Fn>(baseline),                                \
                                              EntryOr<name##Op, 3, name##Fn>(baseline),                                \
                                              EntryOr<name##Op, 4, name##Fn>(baseline),                                \
                                              EntryOr<name##Op, 5, name##Fn>(baseline)}
#define KERN_TABLE(name) KERN_TABLE_WITH_BASELINE(name, name##Sse2)

// Calls an operation without an entry point (the library does not call these itself;
// tests and benchmarks reach them this way) on the current path.
#define KERN_CALL(name) (::kern::name##Table[::kern::CurrentPath()])

#endif
