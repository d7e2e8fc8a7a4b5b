// Dispatch tables and entry points of the allocation, copy, conversion, random and tone
// operations. Paths 2 to 5 run the baseline until their kernels exist.
#include "core/core_ops.h"

namespace kern {
KERN_BASELINE_TABLE(AlignedAlloc);
KERN_BASELINE_TABLE(AlignedFree);
KERN_BASELINE_TABLE(VectorCopy);
KERN_BASELINE_TABLE(ComplexCopy);
KERN_BASELINE_TABLE(VectorZero);
KERN_BASELINE_TABLE(VectorSet);
KERN_BASELINE_TABLE(ConvertFloatToDouble);
KERN_BASELINE_TABLE(ConvertDoubleToFloat);
KERN_BASELINE_TABLE(RandomUniformFill);
KERN_BASELINE_TABLE(RandomGaussianFill);
KERN_BASELINE_TABLE(ToneGenerate);
} // namespace kern

KERN_OPS_CORE(KERN_DEFINE_ENTRY)
