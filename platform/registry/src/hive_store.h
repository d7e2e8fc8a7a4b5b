// The hive files on disk: loading, change detection, locking and atomic replacement.
#pragma once

#include <functional>
#include <mutex>

#include "registry/hive.h"
#include "registry/hive_format.h"
#include "win/types.h"

namespace registry::detail {

// Serialises every registry call of this process; callers hold it around the calls below.
std::mutex& RegistryMutex();

// The hive as it is on disk now (reloaded when another process replaced the file).
// A damaged file answers ERROR_REGISTRY_CORRUPT; it is reported on stderr and moved
// aside, so the next call starts from an empty hive.
[[nodiscard]] LONG ReadHive(Hive hive, const RegKey*& root);

// Runs `change` on the current tree under the hive's file lock; when it succeeds and
// sets `changed`, the tree is written to a temporary file and renamed over the hive.
// A read-only hive answers ERROR_ACCESS_DENIED without calling `change`.
using HiveChange = std::function<LONG(RegKey& root, bool& changed)>;
// Inside this thread's batch the change stays in memory under the hive's lock, which
// the batch keeps until it ends; another thread's change waits for that end.
[[nodiscard]] LONG ChangeHive(Hive hive, const HiveChange& change);

// Open and close a (nested) batch of this thread; the outermost end writes every hive
// the batch changed and releases the locks, answering the first failure.
void BeginBatch();
[[nodiscard]] LONG EndBatch();

} // namespace registry::detail
