/*
 * Checks what GuardedMain returns and prints: 0 for a normal return, -1 with the what() text for a
 * std::runtime_error, and a nonzero code with a generic message for a thrown int.
 */
#include <stdexcept>

#include <gtest/gtest.h>

#include "GuardedMain.h"

TEST(GuardedMain, EveryEscapingExceptionIsAFailure) {
    EXPECT_EQ(GuardedMain([] {}), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(GuardedMain([] { throw std::runtime_error("no GL context"); }), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Caught a fatal error: no GL context\n");
    testing::internal::CaptureStderr();
    EXPECT_NE(GuardedMain([] { throw 42; }), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Caught an unknown error!\n");
}
