// Steady-state reads and writes allocate nothing: the global operator new of this test program
// counts what the calling thread allocates, beside the count of SAFEARRAYs the object model made.
#include <gtest/gtest.h>

#include "ComSupport.h"
#include "testsupport/AllocationCounter.h"

namespace {

using Counting = testsupport::CountingAllocations;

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
            if (i % 250 == 0) {
                ASSERT_EQ(reader->Seek(handle, 0), S_OK);
            }
            ASSERT_EQ(reader->ReadAudio(handle, block), S_OK);
        }
        EXPECT_EQ(counting.Allocations(), 0);
        EXPECT_EQ(counting.Arrays(), 0u);
    }
    EXPECT_EQ(reader->CloseDevice(handle), S_OK);
    SafeArrayDestroy(block);
}

// A recording appends block after block to the pool: after the first write, whose buffers the
// store keeps, a write converts, computes peaks and writes the files without allocating.
TEST(Allocations, PoolWritesWithoutAllocatingAfterTheFirst)
{
    for (const SHORT bits : {SHORT(32), SHORT(16)}) {
        SCOPED_TRACE(bits);
        CComPtr<IAudioWriter> writer;
        ASSERT_EQ(engine::CreateEngineObject(CLSID_CAudioPool, &writer), S_OK);
        ASSERT_EQ(writer->SetFormat(44100, 2), S_OK);
        CComQIPtr<IAudioPool> pool(writer.p);
        ASSERT_TRUE(pool);
        ASSERT_EQ(pool->SetBitDepth(bits, 0), S_OK);
        ASSERT_EQ(writer->OpenDevice(), S_OK);
        com::AudioBlock block;
        SAFEARRAY* psa = block.Array(2205 * 2);
        ASSERT_TRUE(psa);
        for (std::size_t i = 0; i < block.Count(); ++i)
            block.Data()[i] = 0.001f * static_cast<float>(i % 500);
        ASSERT_EQ(writer->WriteAudio(psa), S_OK);
        {
            Counting counting;
            for (int i = 1; i < 1000; ++i)
                ASSERT_EQ(writer->WriteAudio(psa), S_OK);
            EXPECT_EQ(counting.Allocations(), 0);
            EXPECT_EQ(counting.Arrays(), 0u);
        }
        EXPECT_EQ(writer->CloseDevice(), S_OK);
    }
}

} // namespace
