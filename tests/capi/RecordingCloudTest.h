#pragma once
// One cloud of a 64 x 32 x 32 box, opened writable, with a folder for undo
// backups; each test ends with no recording, no history and the engine's
// pools drained, whatever it left running.

#include "FerroxEngine.h"
#include "capi/OneCloudTest.h"
#include "support/LoadFixtures.h"
#include "support/TempFolder.h"

class RecordingCloudTest : public OneCloudTest {
protected:
    static constexpr double BOX[6] = {0, 0, 0, 64, 32, 32};
    // A sphere around the whole box.
    static constexpr double EVERYTHING[4] = {32, 16, 16, 1000};

    void TearDown() override {
        stopHistoryRecording();
        clearHistory();
        LoadFixtures::drainPools();
        OneCloudTest::TearDown();
    }
    TempFolder folder;
};
