#include <gtest/gtest.h>

#include <thread>

#include "FerroxEngine.h"
#include "render/RenderCall.h"

// A host may switch forced drawing from another thread than the one that
// draws: ThreadSanitizer must see no race on the flag render reads.
TEST(ForceRenderConcurrency, FlagIsSharedSafely) {
    std::thread writer([] {
        for (int i = 0; i < 2000; ++i) setForceRender(i % 2 == 0);
    });
    int seen = 0;
    for (int i = 0; i < 2000; ++i) {
        const bool force = forceDraw;
        seen += force ? 1 : 0;
    }
    writer.join();
    setForceRender(false);
    EXPECT_FALSE(static_cast<bool>(forceDraw));
    EXPECT_LE(seen, 2000);
}
