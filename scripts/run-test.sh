#!/usr/bin/env bash
# Runs one test executable (or one of its cases) with a registry folder and a runtime
# folder of its own, removed afterwards. They are on /dev/shm when there is one: every
# registry change is flushed to its file, and a flush to a disk costs each test case far
# more than the case itself.
set -u
base=${HARMOLITH_TEST_REGISTRY_BASE:-/dev/shm}
[ -d "$base" ] && [ -w "$base" ] || base=${TMPDIR:-/tmp}
dir=$(mktemp -d "$base/harmolith-test.XXXXXX")
# A temporary folder of its own too, on the disk (tests write long files there): the editor
# pools audio in it, and another test's editor must never take that audio for a crashed run's.
tmp=$(mktemp -d "${TMPDIR:-/tmp}/harmolith-tmp.XXXXXX")
trap 'rm -rf "$dir" "$tmp"' EXIT
export TMPDIR="$tmp"
export VORNWERK_REGISTRY_DIR="$dir/registry"
mkdir -p "$VORNWERK_REGISTRY_DIR"
# Named mutexes, events and semaphores (the editor's single-instance mutex among them) and
# the local servers' sockets live in the runtime folder: programs of tests running side by
# side never see each other's.
export XDG_RUNTIME_DIR="$dir/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
# Sanitized builds. Debian's caps LADSPA library deletes its own descriptors with the wrong size
# when it unloads, in every process that loads the installed system effects, so ASan's size check
# of delete is off; allocations past ASan's limit answer null as malloc does, so the tests of
# refused sizes see the failure path. The sanitizer runtime's tracking of __tls_get_addr is off:
# it takes a dynamically loaded module's thread-local block that lands 16 bytes into a page for
# an old C library's block with a header before it, reads a start and size from the allocator's
# chunk header, and the leak check then faults scanning that range at exit. Without the tracking
# the leak check still reaches what such blocks hold, through the dynamic linker's allocations.
# The suppression files say what else is exempt and why.
supp=$(cd "$(dirname "$0")" && pwd)
export ASAN_OPTIONS=${ASAN_OPTIONS:-new_delete_type_mismatch=0:allocator_may_return_null=1:intercept_tls_get_addr=0}
# Whole stacks for every allocation, where a leak is only told apart by a frame deep in a library
# built without frame pointers (slower, so only for the tests that ask).
[ "${HARMOLITH_SANITIZER_FULL_STACKS:-0}" = 1 ] && ASAN_OPTIONS=$ASAN_OPTIONS:fast_unwind_on_malloc=0
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:suppressions=$supp/ubsan-suppressions.txt}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$supp/lsan-suppressions.txt}
"$@"
