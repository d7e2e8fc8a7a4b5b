// Vectors of 2^30 floats (4 GiB): the byte counts of the copy, zero and fill are formed in
// 64 bits, so the last element is written and nothing past it.
#include <kernels/kernels.h>

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>

namespace {

class HugeVector : public ::testing::Test {
protected:
    static constexpr size_t kCount = size_t{1} << 30;
    void SetUp() override
    {
        bytes_ = (kCount + 1024) * sizeof(float);
        void* p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED)
            GTEST_SKIP() << "no room for 4 GiB";
        data_ = static_cast<float*>(p);
    }
    void TearDown() override
    {
        if (data_)
            munmap(data_, bytes_);
    }
    float* data_ = nullptr;
    size_t bytes_ = 0;
};

TEST_F(HugeVector, SetAndZeroReachTheLastElement)
{
    data_[kCount] = 7.0f;
    ASSERT_EQ(VectorSet(2.5f, data_, static_cast<int32_t>(kCount)), StatusOk);
    EXPECT_EQ(data_[0], 2.5f);
    EXPECT_EQ(data_[kCount / 2 + 3], 2.5f);
    EXPECT_EQ(data_[kCount - 1], 2.5f);
    EXPECT_EQ(data_[kCount], 7.0f);
    ASSERT_EQ(VectorZero(data_ + 1, static_cast<int32_t>(kCount - 1)), StatusOk);
    EXPECT_EQ(data_[0], 2.5f);
    EXPECT_EQ(data_[kCount - 1], 0.0f);
    EXPECT_EQ(data_[kCount], 7.0f);
    // The median filter copies 4 x length bytes first; mask 1 leaves just the copy.
    data_[kCount - 1] = 9.0f;
    ASSERT_EQ(FilterMedian(data_, data_, static_cast<int32_t>(kCount), 1), StatusOk);
    EXPECT_EQ(data_[kCount - 1], 9.0f);
}

} // namespace
