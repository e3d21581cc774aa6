// The main of every test program: the test runner with the guard that fails
// a test which leaves a process-wide setting changed (and puts it back).
#include <gtest/gtest.h>

#include "ProcessSettingsGuard.h"
#ifdef KTR_TEST_ENGINE_SETTINGS
#include "support/EngineSettings.h"
#endif

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    auto* guard = new ProcessSettingsGuard();  // owned by the runner's listener list
#ifdef KTR_TEST_ENGINE_SETTINGS
    EngineSettings::addTo(*guard);
#endif
    testing::UnitTest::GetInstance()->listeners().Append(guard);
    return RUN_ALL_TESTS();
}
