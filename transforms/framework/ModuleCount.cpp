/*
 * Counts locks atomically, so callers need no mutex.
 */
#include "ModuleCount.h"

#include <atomic>

namespace {
std::atomic<long> g_locks{0};
}

void ModuleLock()
{
    ++g_locks;
}

void ModuleUnlock()
{
    --g_locks;
}

long ModuleLockCount()
{
    // May be stale once returned.
    return g_locks.load();
}
