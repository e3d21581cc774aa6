// The main of every test program: the test runner with the guard that fails
// a test which leaves a process-wide setting changed (and puts it back).
#include <gtest/gtest.h>
#include <unistd.h>

#include "ProcessSettingsGuard.h"
#ifdef KTR_TEST_ENGINE_SETTINGS
#include "support/EngineSettings.h"
#endif

namespace {
pid_t testProgram = 0;
}

// Asked by LeakSanitizer when a process exits (sanitizer builds only). A
// child forked without exec (a test's forked worker) holds a copy of its
// parent's memory, with what only the parent's threads reached: its check
// would report that as its own leaks. Only the test program itself checks.
extern "C" int __lsan_is_turned_off() { return testProgram != 0 && ::getpid() != testProgram; }

int main(int argc, char** argv) {
    testProgram = ::getpid();
    testing::InitGoogleTest(&argc, argv);
    auto* guard = new ProcessSettingsGuard();  // owned by the runner's listener list
#ifdef KTR_TEST_ENGINE_SETTINGS
    EngineSettings::addTo(*guard);
#endif
    testing::UnitTest::GetInstance()->listeners().Append(guard);
    return RUN_ALL_TESTS();
}
