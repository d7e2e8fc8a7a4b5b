// A shared library with its own copy of the kernel library, as each plug-in has.
#include <kernels/kernels.h>

#include "core/dispatch.h"

#define KERNELS_COPY_EXPORT extern "C" __attribute__((visibility("default")))

// The copy's processor check.
KERNELS_COPY_EXPORT int32_t CopyInit() { return KernelLibraryInit(); }
// The path this copy dispatches on.
KERNELS_COPY_EXPORT int32_t CopyPath() { return kern::CurrentPath(); }
// Forces this copy's path, as tests do; returns the old one.
KERNELS_COPY_EXPORT int32_t CopyForcePath(int32_t path) { return kern::SetCpuPathForTest(path); }
// Address of this copy's path index, to show that the copies do not share it.
KERNELS_COPY_EXPORT const void* CopyPathAddress() { return &kern::CpuPathIndex; }
