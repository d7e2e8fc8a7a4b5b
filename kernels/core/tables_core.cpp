// Dispatch tables and entry points of the allocation, copy, conversion, random and tone
// operations; the entries of paths 2 to 5 come from their sections of core/dispatch.h.
#include "core/core_ops.h"

namespace kern {
KERN_TABLE(AlignedAlloc);
KERN_TABLE(AlignedFree);
KERN_TABLE(VectorCopy);
KERN_TABLE(ComplexCopy);
KERN_TABLE(VectorZero);
KERN_TABLE(VectorSet);
KERN_TABLE(ConvertFloatToDouble);
KERN_TABLE(ConvertDoubleToFloat);
KERN_TABLE(RandomUniformFill);
KERN_TABLE(RandomGaussianFill);
KERN_TABLE(ToneGenerate);
} // namespace kern

KERN_OPS_CORE(KERN_DEFINE_ENTRY)
