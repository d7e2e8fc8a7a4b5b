// Built with ThreadSanitizer: the bypass and latency flags are switched from the
// user-interface thread while a worker runs Transform, without the transform's lock.
#include "TestTransforms.h"
#include "TransformObject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(BaseTransformTsan, FlagsChangeWhileTransformRuns)
{
    auto* object = new CTransformObject<CPassThroughTransform>();
    object->AddRef();
    CPassThroughTransform& transform = *object;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        int bypassed = 0;
        while (!done.load()) {
            SAFEARRAY* out = reinterpret_cast<SAFEARRAY*>(1);
            transform.Transform(nullptr, &out);
            BOOL flag = 0;
            transform.GetBypassFlag(&flag);
            bypassed += flag != 0;
        }
        EXPECT_GE(bypassed, 0);
    });
    for (int i = 0; i < 2000; ++i) {
        transform.SetBypassFlag(i % 2 ? -1 : 0);
        transform.SetLatencyMode(i % 3 ? -1 : 0);
    }
    done.store(true);
    worker.join();
    transform.SetBypassFlag(0x10000);
    BOOL flag = -1;
    transform.GetBypassFlag(&flag);
    EXPECT_EQ(flag, 0);
    object->Release();
}
