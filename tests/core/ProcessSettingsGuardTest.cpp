// The guard of every test program: a test that leaves a process-wide setting
// changed fails, names the setting, and finds it put back.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "main/ProcessSettingsGuard.h"
#include "net/RequestLimits.h"
#include "net/TrustedCertificates.h"
#include "support/EngineSettings.h"

namespace {

// Runs the guard around change() as the runner runs it around a test and
// collects the failures it reports.
template <typename Change>
void guarded(ProcessSettingsGuard& guard, Change change, testing::TestPartResultArray& failures) {
    // The guard gets this test's own info, as it would from the runner.
    const testing::TestInfo& self = *testing::UnitTest::GetInstance()->current_test_info();
    guard.OnTestStart(self);
    change();
    {
        // Failures from OnTestEnd go into failures instead of failing this test; the reporter's
        // scope ends before the assertions that follow.
        testing::ScopedFakeTestPartResultReporter reporter(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        guard.OnTestEnd(self);
    }
}

TEST(ProcessSettingsGuard, FailsAndRestoresWhatATestLeftChanged) {
    ProcessSettingsGuard guard;
    // The engine's settings are registered before the test starts so the guard saves their values.
    EngineSettings::addTo(guard);
    const std::string trust = TrustedCertificates::extraFile();
    const int bound = RequestLimits::boundSeconds(1 << 20);
    // The probe must start unset, or the restore check at the end would prove nothing.
    ASSERT_EQ(std::getenv("FERROX_GUARD_PROBE"), nullptr);
    testing::TestPartResultArray failures;
    guarded(
        guard,
        [] {
            setenv("FERROX_GUARD_PROBE", "1", 1);
            TrustedCertificates::setExtraFile("/nonexistent/authority.pem");
            RequestLimits::setBoundForTesting(1000000, 0);
        },
        failures);
    // All three changes come in a single failure.
    ASSERT_EQ(failures.size(), 1);
    const std::string message = failures.GetTestPartResult(0).message();
    EXPECT_NE(message.find("FERROX_GUARD_PROBE=1"), std::string::npos) << message;
    EXPECT_NE(message.find("extra trusted certificate file"), std::string::npos) << message;
    EXPECT_NE(message.find("request time bound"), std::string::npos) << message;
    // After OnTestEnd the variable is unset again, and the two settings below are back to their
    // saved values.
    EXPECT_EQ(std::getenv("FERROX_GUARD_PROBE"), nullptr);
    EXPECT_EQ(TrustedCertificates::extraFile(), trust);
    EXPECT_EQ(RequestLimits::boundSeconds(1 << 20), bound);
}

TEST(ProcessSettingsGuard, ATestThatPutsItsSettingsBackPasses) {
    ProcessSettingsGuard guard;
    EngineSettings::addTo(guard);
    testing::TestPartResultArray failures;
    guarded(
        guard,
        [] {
            setenv("FERROX_GUARD_PROBE", "1", 1);
            // Only the value at the end is compared with the start, so a change undone in time
            // passes.
            unsetenv("FERROX_GUARD_PROBE");
        },
        failures);
    EXPECT_EQ(failures.size(), 0);
}

}  // namespace
