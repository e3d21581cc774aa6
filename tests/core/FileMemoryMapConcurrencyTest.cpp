#include <gtest/gtest.h>

#include <thread>

#include "core/FileMemoryMap.h"

// The host enables and disables a cloud while other threads ask whether its
// file is enabled: ThreadSanitizer must see no race on the flag.
TEST(FileMemoryMapConcurrency, EnabledFlagIsSharedSafely) {
    FileMemoryMap file;
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) file.setEnabled(i % 2 == 0);
    });
    int seen = 0;
    for (int i = 0; i < 2000; ++i) seen += file.isEnabled() ? 1 : 0;
    writer.join();
    file.setEnabled(true);
    EXPECT_TRUE(file.isEnabled());
    EXPECT_LE(seen, 2000);
}
