#include "array_data.h"

#include <malloc.h>
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

namespace com::detail {

namespace {

constexpr int kMinShift = 15; // 32 KiB
constexpr int kMaxShift = 25; // 32 MiB
constexpr std::size_t kMinBytes = std::size_t{1} << kMinShift;
constexpr std::size_t kMaxBytes = std::size_t{1} << kMaxShift;
constexpr int kClasses = (kMaxShift - kMinShift) * 4 + 1;
// An in and an out array per stream, for a few streams at once.
constexpr std::size_t kKeepPerClass = 8;
constexpr std::size_t kKeepBytes = std::size_t{64} << 20;

bool Pooled(std::size_t bytes) { return bytes >= kMinBytes && bytes <= kMaxBytes; }

// Quarter-octave classes: 2^k, 1.25 * 2^k, 1.5 * 2^k, 1.75 * 2^k, so a block wastes under a
// fifth of its size and the usual power-of-two blocks waste nothing.
int ClassOf(std::size_t bytes)
{
    const int k = 63 - __builtin_clzll(bytes);
    const std::size_t quarter = std::size_t{1} << (k - 2);
    const std::size_t steps = (bytes - (std::size_t{1} << k) + quarter - 1) / quarter;
    return (k - kMinShift) * 4 + static_cast<int>(steps);
}

std::size_t ClassBytes(int c)
{
    const int k = kMinShift + c / 4;
    return (std::size_t{1} << k) + static_cast<std::size_t>(c % 4) * (std::size_t{1} << (k - 2));
}

struct Block {
    std::uint8_t cls;
    bool kept;
};

struct Pool {
    std::mutex lock;
    // Every block made here, in use or kept, so a free of anything else goes to free() and a
    // second free of a kept block is ignored instead of handing the block out twice.
    std::unordered_map<const void*, Block> blocks;
    std::array<std::array<void*, kKeepPerClass>, kClasses> kept{};
    std::array<std::size_t, kClasses> keptCount{};
    std::size_t keptBytes = 0;
};

Pool& ThePool()
{
    // Never destroyed: arrays may be freed by other libraries' static destructors.
    static auto* pool = new Pool;
    return *pool;
}

// Hands out a block of class c, kept or new; null when none can be made.
void* TakeBlock(int c, bool& fresh)
{
    Pool& pool = ThePool();
    const std::size_t size = ClassBytes(c);
    {
        std::lock_guard<std::mutex> guard(pool.lock);
        if (pool.keptCount[c] > 0) {
            void* data = pool.kept[c][--pool.keptCount[c]];
            pool.keptBytes -= size;
            pool.blocks.find(data)->second.kept = false;
            ASAN_UNPOISON_MEMORY_REGION(data, size);
            fresh = false;
            return data;
        }
    }
    // Fresh memory from the C library comes zeroed (a new mapping costs no clearing).
    void* data = std::calloc(1, size);
    if (data == nullptr)
        return nullptr;
    try {
        std::lock_guard<std::mutex> guard(pool.lock);
        pool.blocks.emplace(data, Block{static_cast<std::uint8_t>(c), false});
    } catch (const std::bad_alloc&) {
        std::free(data);
        return nullptr;
    }
    fresh = true;
    return data;
}

// Looks data up: its class, or -1 for memory that is not a block of ours.
int ClassOfBlock(const void* data)
{
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> guard(pool.lock);
    const auto it = pool.blocks.find(data);
    return it == pool.blocks.end() ? -1 : it->second.cls;
}

} // namespace

void* AllocArrayData(std::size_t bytes) noexcept
{
    if (!Pooled(bytes))
        return std::calloc(1, bytes == 0 ? 1 : bytes);
    bool fresh = false;
    void* data = TakeBlock(ClassOf(bytes), fresh);
    if (data != nullptr && !fresh)
        std::memset(data, 0, bytes); // the class's slack past `bytes` is never read as data
    return data;
}

void FreeArrayData(void* data) noexcept
{
    if (data == nullptr)
        return;
    Pool& pool = ThePool();
    {
        std::lock_guard<std::mutex> guard(pool.lock);
        const auto it = pool.blocks.find(data);
        if (it == pool.blocks.end()) {
            // Not ours: small or huge data from the C library.
        } else if (it->second.kept) {
            return; // freed twice; it already waits for its next user
        } else {
            const int c = it->second.cls;
            const std::size_t size = ClassBytes(c);
            if (pool.keptCount[c] < kKeepPerClass && pool.keptBytes + size <= kKeepBytes) {
                pool.kept[c][pool.keptCount[c]++] = data;
                pool.keptBytes += size;
                it->second.kept = true;
                ASAN_POISON_MEMORY_REGION(data, size); // a use after free still shows
                return;
            }
            pool.blocks.erase(it);
        }
    }
    std::free(data);
}

void* ReallocArrayData(void* data, std::size_t oldBytes, std::size_t newBytes) noexcept
{
    if (data == nullptr)
        return AllocArrayData(newBytes);
    const int c = ClassOfBlock(data);
    if (c >= 0 && Pooled(newBytes) && ClassOf(newBytes) == c)
        return data; // the same class: it already holds newBytes
    if (c < 0 && !Pooled(newBytes))
        return std::realloc(data, newBytes == 0 ? 1 : newBytes);
    void* moved = AllocArrayData(newBytes);
    if (moved == nullptr)
        return nullptr;
    std::memcpy(moved, data, std::min(oldBytes, newBytes));
    FreeArrayData(data);
    return moved;
}

std::size_t ArrayDataCapacity(const void* data) noexcept
{
    if (data == nullptr)
        return 0;
    const int c = ClassOfBlock(data);
    return c >= 0 ? ClassBytes(c) : malloc_usable_size(const_cast<void*>(data));
}

} // namespace com::detail
