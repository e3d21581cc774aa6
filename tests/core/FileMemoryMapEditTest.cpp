// Edits through a writable mapping while something else has the file: a
// second writable opening in the same process (as a cloud reopened while
// its previous opening is still being closed), and another program that
// cuts the file short.
#include "core/FileMemoryMap.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/KTRHeader.h"
#include "support/FileBytes.h"
#include "support/KtrFixtureWriter.h"
#include "support/TempFile.h"

namespace {

std::vector<uint8_t> cloud() {
    KtrFixtureWriter w(17);
    w.addNode(KtrFixtureWriter::SPLIT_X, std::vector<KtrFixtureWriter::Point>(500, {0.25, 0.5, 0.75, 1, 2, 3, 4, 5}));
    return w.bytes();
}

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

void openQuietly(FileMemoryMap& map, const TempFile& file, size_t size) {
    testing::internal::CaptureStdout();
    map.openFile(file.widePath(), true, static_cast<long long>(size));
    KTRHeader header;
    map.readHeader(&header);
    testing::internal::GetCapturedStdout();
}

// While the first opening's edit call runs, its journal covers a change in
// progress: a second opening must neither put it back nor write.
TEST(FileMemoryMapEdit, ASecondOpeningLeavesALiveEditAlone) {
    const std::vector<uint8_t> bytes = cloud();
    TempFile file("live.ktr", bytes);
    const std::vector<char> change(64, 0x5A);
    const long long at = static_cast<long long>(bytes.size() - change.size());

    FileMemoryMap first;
    openQuietly(first, file, bytes.size());
    ASSERT_FALSE(first.isReadOnly());
    first.saveData(change.data(), at, int(change.size()));
    const std::vector<uint8_t> edited = FileBytes::read(file.path());
    ASSERT_TRUE(exists(file.path() + "-journal"));

    {
        FileMemoryMap second;
        openQuietly(second, file, bytes.size());
        EXPECT_TRUE(second.isReadOnly());
        EXPECT_EQ(FileBytes::read(file.path()), edited) << "the second opening put back a live edit";
        EXPECT_TRUE(exists(file.path() + "-journal"));
    }
    EXPECT_TRUE(first.finishEdit());
    EXPECT_FALSE(exists(file.path() + "-journal"));
    EXPECT_EQ(FileBytes::read(file.path()), edited);
}

// The bytes to be changed lie past the end of a file another program cut
// short: the edit says so, instead of a "Success" from errno 0.
TEST(FileMemoryMapEdit, BytesPastAShortenedEndAreSaidToBeMissing) {
    const std::vector<uint8_t> bytes = cloud();
    TempFile file("short.ktr", bytes);
    FileMemoryMap map;
    openQuietly(map, file, bytes.size());
    ASSERT_EQ(::truncate(file.path().c_str(), off_t(bytes.size() / 2)), 0);
    const std::vector<char> change(64, 0x5A);
    testing::internal::CaptureStderr();
    map.saveData(change.data(), static_cast<long long>(bytes.size() - change.size()), int(change.size()));
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("The bytes an edit would change could not be read: the file ends before them"),
              std::string::npos)
        << printed;
    EXPECT_EQ(printed.find("Success"), std::string::npos) << printed;
    map.finishEdit();
}

}  // namespace
