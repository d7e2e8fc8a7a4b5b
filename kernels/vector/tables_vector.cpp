// Dispatch tables and entry points of the vector families. Paths 2 to 5 run the baseline
// until their kernels exist.
#include "vector/vector_ops.h"

namespace kern {
KERN_BASELINE_TABLE(VectorSqrt);
KERN_BASELINE_TABLE(VectorSqrtInPlace);
KERN_BASELINE_TABLE(VectorExp);
KERN_BASELINE_TABLE(VectorLn);
KERN_BASELINE_TABLE(ComplexMagnitude);
KERN_BASELINE_TABLE(ComplexPhase);

KERN_BASELINE_TABLE(VectorAddInPlace);
KERN_BASELINE_TABLE(VectorSubtractInPlace);
KERN_BASELINE_TABLE(VectorMultiplyInPlace);
KERN_BASELINE_TABLE(VectorDivideInPlace);
KERN_BASELINE_TABLE(VectorScaleInPlace);
KERN_BASELINE_TABLE(VectorAbs);
KERN_BASELINE_TABLE(VectorSquare);
KERN_BASELINE_TABLE(VectorFlip);
KERN_BASELINE_TABLE(VectorFlipInPlace);
KERN_BASELINE_TABLE(ComplexAddInPlace);
KERN_BASELINE_TABLE(ComplexSubtractInPlace);
KERN_BASELINE_TABLE(ComplexMultiplyInPlace);
KERN_BASELINE_TABLE(ComplexDivideInPlace);
KERN_BASELINE_TABLE(ComplexFromParts);
KERN_BASELINE_TABLE(VectorLimitAbove);
KERN_BASELINE_TABLE(VectorLimitBelow);
KERN_BASELINE_TABLE(VectorLimitAboveInPlace);

KERN_BASELINE_TABLE(WindowHammingInPlace);
KERN_BASELINE_TABLE(WindowHannInPlace);
KERN_BASELINE_TABLE(WindowBlackmanInPlace);
KERN_BASELINE_TABLE(WindowKaiserInPlace);
KERN_BASELINE_TABLE(WindowBartlettInPlace);
KERN_BASELINE_TABLE(VectorSum);
KERN_BASELINE_TABLE(VectorNormL2);
KERN_BASELINE_TABLE(VectorMax);
KERN_BASELINE_TABLE(VectorMin);
KERN_BASELINE_TABLE(GoertzelBin);
KERN_BASELINE_TABLE(FilterMedian);
} // namespace kern

KERN_OPS_ELEMENTARY(KERN_DEFINE_ENTRY)
KERN_OPS_ARITHMETIC(KERN_DEFINE_ENTRY)
KERN_OPS_STATISTICS(KERN_DEFINE_ENTRY)
