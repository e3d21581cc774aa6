// Edits through a writable mapping while something else has the file: a
// second writable opening in the same process (as a cloud reopened while
// its previous opening is still being closed), and another program that
// cuts the file short; and node records a call holds for its end.
#include "core/FileMemoryMap.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "core/EditCall.h"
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

// A node record that a call changes alone is held until the call ends, then
// journalled and written with the call's other held records. Whatever the
// call does to the same bytes in between, the file ends as the call's last
// change of them left it, and a call that stops leaves the file as before.
// One change of the call: bytes at an offset (none: the 14 the file held
// before the call), held for the call's end or written at once.
struct Step {
    long long at;
    std::vector<char> bytes;
    bool held;
};

struct HeldCase {
    const char* name;
    std::vector<Step> steps;
    bool finished;               // what the call's end answers
    std::vector<Step> expected;  // the file's bytes after the end
};

void PrintTo(const HeldCase& c, std::ostream* out) { *out << c.name; }

// Two records side by side in the node table, and the header's last bytes.
constexpr long long FIRST = 124;
constexpr long long SECOND = 138;

class HeldRecords : public testing::TestWithParam<HeldCase> {};

TEST_P(HeldRecords, EndAsTheCallsLastChangeLeftThem) {
    const HeldCase c = GetParam();
    KtrFixtureWriter writer(17);
    writer.addNode(KtrFixtureWriter::SPLIT_X, {KtrFixtureWriter::Point{0.25, 0.5, 0.75, 1, 2, 3, 4, 5}}, 11);
    writer.addNode(KtrFixtureWriter::SPLIT_X, {KtrFixtureWriter::Point{0.5, 0.5, 0.5, 1, 2, 3, 4, 5}}, 11);
    const std::vector<uint8_t> before = writer.bytes();
    TempFile file("held.ktr", before);
    const std::string journal = file.path() + "-journal";
    FileMemoryMap map;
    openQuietly(map, file, before.size());
    ASSERT_FALSE(map.isReadOnly());

    bool finished;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
        EditCall call;
        for (Step step : c.steps) {
            if (step.bytes.empty()) step.bytes.assign(before.begin() + step.at, before.begin() + step.at + 14);
            PointCloudFile::Write write{step.at, step.bytes.data(), int(step.bytes.size())};
            write.atCallEnd = step.held;
            map.saveChange(&write, 1);
            if (step.held) {
                const std::vector<uint8_t> now = file.read();
                EXPECT_TRUE(std::equal(now.begin() + step.at, now.begin() + step.at + long(step.bytes.size()),
                                       before.begin() + step.at))
                    << "a held record reached the file before the call's end";
            }
        }
        finished = map.finishEdit();
    }
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(finished, c.finished);
    EXPECT_FALSE(exists(journal)) << "the call's journal stayed";
    std::vector<uint8_t> expected = before;
    for (const Step& step : c.expected) std::copy(step.bytes.begin(), step.bytes.end(), expected.begin() + step.at);
    EXPECT_EQ(file.read(), expected);
}

const std::vector<char> A(14, 'a');
const std::vector<char> B(14, 'b');

INSTANTIATE_TEST_SUITE_P(
    Sequences, HeldRecords,
    testing::Values(
        HeldCase{"HeldThenWrittenAtEnd", {{FIRST, A, true}}, true, {{FIRST, A, true}}},
        HeldCase{"SideBySideInOneWrite", {{FIRST, A, true}, {SECOND, B, true}}, true,
                 {{FIRST, A, true}, {SECOND, B, true}}},
        HeldCase{"HeldTwiceKeepsTheLast", {{FIRST, A, true}, {FIRST, B, true}}, true, {{FIRST, B, true}}},
        // A later unit of the same record, written at once, wins over the
        // held one, even when it puts the record back as it was.
        HeldCase{"WrittenAfterHeldWins", {{FIRST, A, true}, {FIRST, B, false}}, true, {{FIRST, B, true}}},
        HeldCase{"PutBackAfterHeldStaysPutBack",
                 {{FIRST, A, true}, {FIRST, {}, false}},
                 true,
                 {}},
        // Part of a held record changed again stops the call: nothing of it
        // stays.
        HeldCase{"PartOfAHeldRecordStopsTheCall",
                 {{FIRST, A, true}, {SECOND, B, false}, {FIRST + 2, std::vector<char>(4, 'c'), true}},
                 false,
                 {}}),
    [](const testing::TestParamInfo<HeldCase>& info) { return info.param.name; });

}  // namespace
