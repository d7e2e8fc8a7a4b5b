// Steady-state reads allocate nothing: the global operator new of this test program counts
// what the reading thread allocates, beside the count of SAFEARRAYs the object model made.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "ComSupport.h"

namespace {

thread_local bool t_counting = false;
thread_local long t_allocations = 0;

void* Allocate(std::size_t n)
{
    if (t_counting)
        ++t_allocations;
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    try {
        return Allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Counts what the calling thread allocates while it lives.
struct Counting {
    Counting()
    {
        t_allocations = 0;
        arraysBefore = com::SafeArrayAllocationCount();
        t_counting = true;
    }
    ~Counting() { t_counting = false; }
    long Allocations() const { return t_allocations; }
    std::uint64_t Arrays() const { return com::SafeArrayAllocationCount() - arraysBefore; }
    std::uint64_t arraysBefore;
};

TEST(Allocations, EditedAudioOfManySegmentsReadsWithoutAllocatingAfterTheFirstBlock)
{
    CComPtr<INullReader> silence;
    ASSERT_EQ(engine::CreateEngineObject(CLSID_CNullReader, &silence), S_OK);
    ASSERT_EQ(silence->Create(44100 * 60, 44100, 2), S_OK);
    CComQIPtr<IAudioReader> source(silence.p);
    CComPtr<IEditedAudio> doc;
    ASSERT_EQ(engine::CreateEngineObject(CLSID_CEditedAudio, &doc), S_OK);
    ASSERT_EQ(doc->SetFormat(44100, 2, 16), S_OK);
    // 2,000 segments of 300 frames: every 50 ms block spans about eight of them.
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(doc->AppendSegment(source, i * 300, i * 300 + 300), S_OK);
    CComQIPtr<IAudioReader> reader(doc.p);
    ULONGLONG handle = 0;
    ASSERT_EQ(reader->OpenDevice(&handle), S_OK);
    SAFEARRAY* block = SafeArrayCreateVector(VT_R4, 0, 2205 * 2);
    ASSERT_EQ(reader->ReadAudio(handle, block), S_OK);
    {
        Counting counting;
        for (int i = 1; i < 1000; ++i) {
            if (i % 250 == 0)
                ASSERT_EQ(reader->Seek(handle, 0), S_OK);
            ASSERT_EQ(reader->ReadAudio(handle, block), S_OK);
        }
        EXPECT_EQ(counting.Allocations(), 0);
        EXPECT_EQ(counting.Arrays(), 0u);
    }
    EXPECT_EQ(reader->CloseDevice(handle), S_OK);
    SafeArrayDestroy(block);
}

} // namespace
