// A host that returns from main without shutdownEngine, while a camera job
// is running and more are queued: the engine's globals are destroyed at
// exit, and no job may run against one that is already gone. The fault is
// a use after free, which AddressSanitizer turns into a failing exit code;
// the program is its own test because the fault lies in process exit.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "FerroxEngine.h"
#include "support/LoadFixtures.h"
#include "support/TempFile.h"

namespace {

std::atomic<int> unloads{0};

// Unloads run on the camera job's thread: each one holds that job a while.
void slowUnload(bool loaded, unsigned long long, unsigned char*, int, double, double, double) {
    if (loaded) return;
    ++unloads;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace

int main() {
    const double box[6] = {0, 0, 0, 64, 64, 64};
    const TempFile file("exit.ktr", LoadFixtures::balancedTree(17, box, 4, 4, false).bytes());
    if (loadPointCloudFile(file.widePath().c_str()) != 0) {
        std::fprintf(stderr, "the fixture did not open\n");
        return 1;
    }
    const LoadFixtures::Camera towards = LoadFixtures::lookAt({32, -100, 32}, {32, 32, 32});
    setCamera(0, towards.view, towards.projection, towards.eye, 1000, true, 60.0);
    registerCacheCallback(slowUnload);
    // Looking away unloads every node, slowly; the other windows queue
    // behind that job.
    const LoadFixtures::Camera away = LoadFixtures::lookAt({32, -100, 32}, {32, -300, 32});
    for (int window = 0; window < 8; ++window) setCamera(window, away.view, away.projection, away.eye, 1000, false, 60.0);
    while (unloads.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
}
