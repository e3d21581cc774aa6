#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <thread>

#include "core/EditCall.h"
#include "core/FileMemoryMap.h"
#include "format/KTRHeader.h"
#include "support/KtrFixtureWriter.h"
#include "support/TempFile.h"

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

// A call's edit is its own: another thread that makes no call (as setHeader
// once did, beside an edit) asking to end it ends nothing, and the journal
// stays for the call's own end.
TEST(FileMemoryMapConcurrency, AnEditIsEndedOnlyByTheCallThatMadeIt) {
    KtrFixtureWriter writer(17);
    writer.addNode(KtrFixtureWriter::SPLIT_X, {KtrFixtureWriter::Point{0.25, 0.5, 0.75, 1, 2, 3, 4, 5}}, 11);
    const std::vector<uint8_t> bytes = writer.bytes();
    TempFile file("owned.ktr", bytes);
    const std::string journal = file.path() + "-journal";
    const auto journalLeft = [&journal] {
        struct stat st;
        return ::stat(journal.c_str(), &st) == 0;
    };
    FileMemoryMap map;
    testing::internal::CaptureStdout();
    map.openFile(file.widePath(), true, (long long)bytes.size());
    testing::internal::GetCapturedStdout();
    KTRHeader header;
    map.readHeader(&header);
    ASSERT_FALSE(map.isReadOnly());

    EditCall call;
    const char patch[4] = {9, 8, 7, 6};
    const PointCloudFile::Write write{124, patch, 4};
    ASSERT_TRUE(map.saveChange(&write, 1));
    ASSERT_TRUE(journalLeft());

    testing::internal::CaptureStderr();
    bool ended = true;
    std::thread other([&] { ended = map.finishEdit(); });
    other.join();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ended);
    EXPECT_TRUE(journalLeft()) << "another thread ended the call's edit";
    EXPECT_NE(said.find("did not make it"), std::string::npos) << said;

    EXPECT_TRUE(map.finishEdit());
    EXPECT_FALSE(journalLeft());
    EXPECT_EQ(file.read()[124], 9);
}
