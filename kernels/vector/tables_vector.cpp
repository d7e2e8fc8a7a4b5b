// Dispatch tables and entry points of the vector families; the entries of paths 2 to 5
// come from their sections of core/dispatch.h.
#include "vector/vector_ops.h"

namespace kern {
// Instantiates one KERN_TABLE per vector operation inside namespace kern, then expands the three
// operation lists with KERN_DEFINE_ENTRY after the namespace is closed.
KERN_TABLE(VectorSqrt);
KERN_TABLE(VectorSqrtInPlace);
KERN_TABLE(VectorExp);
KERN_TABLE(VectorLn);
KERN_TABLE(ComplexMagnitude);
KERN_TABLE(ComplexPhase);

KERN_TABLE(VectorAddInPlace);
KERN_TABLE(VectorSubtractInPlace);
KERN_TABLE(VectorMultiplyInPlace);
KERN_TABLE(VectorDivideInPlace);
KERN_TABLE(VectorScaleInPlace);
KERN_TABLE(VectorAbs);
KERN_TABLE(VectorSquare);
KERN_TABLE(VectorFlip);
KERN_TABLE(VectorFlipInPlace);
KERN_TABLE(ComplexAddInPlace);
KERN_TABLE(ComplexSubtractInPlace);
KERN_TABLE(ComplexMultiplyInPlace);
KERN_TABLE(ComplexDivideInPlace);
KERN_TABLE(ComplexFromParts);
KERN_TABLE(VectorLimitAbove);
KERN_TABLE(VectorLimitBelow);
KERN_TABLE(VectorLimitAboveInPlace);

KERN_TABLE(WindowHammingInPlace);
KERN_TABLE(WindowHannInPlace);
KERN_TABLE(WindowBlackmanInPlace);
KERN_TABLE(WindowKaiserInPlace);
KERN_TABLE(WindowBartlettInPlace);
KERN_TABLE(VectorSum);
KERN_TABLE(VectorNormL2);
KERN_TABLE(VectorMax);
KERN_TABLE(VectorMin);
KERN_TABLE(GoertzelBin);
KERN_TABLE(FilterMedian);
} // namespace kern

// vector_ops.h expands the same three lists with KERN_DECLARE_BASELINE, so adding an operation to
// a list affects both places. The tables above are written out by hand and do not follow the
// lists.
KERN_OPS_ELEMENTARY(KERN_DEFINE_ENTRY)
KERN_OPS_ARITHMETIC(KERN_DEFINE_ENTRY)
KERN_OPS_STATISTICS(KERN_DEFINE_ENTRY)
