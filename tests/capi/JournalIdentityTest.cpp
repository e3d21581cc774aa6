// A journal left by a killed edit is put back only onto the file it was
// made for, and is found from every name of that file. The journal is left
// the way a kill after the edit's in-place write leaves it: an opening
// changes a node's bytes, its journal is kept aside before the call ends,
// and put back once the opening is gone.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "FerroxEngine.h"
#include "OneCloudTest.h"
#include "core/FileMemoryMap.h"
#include "format/KTRHeader.h"
#include "support/BenchFixtures.h"
#include "support/FileBytes.h"
#include "support/TempFolder.h"
#include "tree/PointCloud.h"

namespace {

constexpr int NODES = 7;
constexpr int POINTS = 300;

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::wstring wide(const std::string& path) { return std::wstring(path.begin(), path.end()); }

// Overwrites the last `length` bytes of the file opened as openPath with
// 0x5A, as an edit killed after its write leaves it: the file changed and
// its journal beside it. Returns where the journal was.
std::string leaveKilledEdit(const std::string& openPath, const std::string& realPath, size_t length) {
    const std::vector<uint8_t> before = FileBytes::read(realPath);
    std::string journal;
    std::vector<uint8_t> kept;
    {
        FileMemoryMap map;
        testing::internal::CaptureStdout();
        map.openFile(wide(openPath), true, static_cast<long long>(before.size()));
        KTRHeader header;
        map.readHeader(&header);
        testing::internal::GetCapturedStdout();
        const std::vector<char> bytes(length, 0x5A);
        map.saveData(bytes.data(), static_cast<long long>(before.size() - length), int(length));
        for (const std::string& candidate : {realPath + "-journal", openPath + "-journal"})
            if (journal.empty() && exists(candidate)) journal = candidate;
        kept = FileBytes::read(journal);
        map.finishEdit();
    }
    FileBytes::write(journal, kept);
    EXPECT_NE(FileBytes::read(realPath), before) << "the edit changed the file";
    return journal;
}

std::string openAndTell(const std::string& path, int& id) {
    testing::internal::CaptureStdout();
    id = loadPointCloudFile(wide(path).c_str());
    return testing::internal::GetCapturedStdout();
}

class JournalIdentity : public testing::TestWithParam<int> {
protected:
    void TearDown() override { resetQuietly(); }
    TempFolder folder;
    std::vector<uint8_t> cloud(int pointsPerNode = POINTS) {
        return BenchFixtures::spreadCloud(GetParam(), NODES, pointsPerNode).bytes();
    }
};

// A build puts a new file at the path (a rename over it): the journal the
// old file left there must not touch it, even with the same size, header
// and node table (only point bytes differ).
TEST_P(JournalIdentity, AFileRebuiltAtThePathOpensAsItWasWritten) {
    const std::string path = folder.path() + "/cloud.ktr";
    FileBytes::write(path, cloud());
    const std::string journal = leaveKilledEdit(path, path, 4000);
    std::vector<uint8_t> rebuilt = cloud();
    for (size_t i = rebuilt.size() - 3000; i < rebuilt.size(); ++i) rebuilt[i] ^= 0x11;
    FileBytes::write(path + ".new", rebuilt);
    ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);

    int id = -1;
    const std::string printed = openAndTell(path, id);
    ASSERT_EQ(id, 0);
    EXPECT_EQ(FileBytes::read(path), rebuilt) << "the old file's journal wrote into the new one";
    EXPECT_EQ(printed.find("Undid an edit"), std::string::npos) << printed;
    EXPECT_NE(printed.find("belongs to another file and is not used"), std::string::npos) << printed;
    EXPECT_TRUE(pointClouds[0]->isEditable());
}

// The journal of a file opened through a symbolic link lies beside the
// file itself: opening the real name puts the killed edit back.
TEST_P(JournalIdentity, AnEditKilledThroughALinkIsUndoneByTheRealName) {
    const std::string real = folder.path() + "/real.ktr";
    const std::string link = folder.path() + "/link.ktr";
    const std::vector<uint8_t> original = cloud();
    FileBytes::write(real, original);
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    leaveKilledEdit(link, real, 4000);
    EXPECT_FALSE(exists(link + "-journal"));

    int id = -1;
    const std::string printed = openAndTell(real, id);
    ASSERT_EQ(id, 0);
    EXPECT_EQ(FileBytes::read(real), original) << printed;
    EXPECT_NE(printed.find("Undid an edit of " + real), std::string::npos) << printed;
    EXPECT_FALSE(exists(real + "-journal"));
}

// A journal that does not name its file (as journals were written before)
// cannot be told from another file's: it is kept and never put back, and
// the file is opened read-only until the user moves it away.
TEST_P(JournalIdentity, AJournalThatNamesNoFileIsKeptAndNotPutBack) {
    const std::string path = folder.path() + "/old.ktr";
    const std::vector<uint8_t> original = cloud();
    FileBytes::write(path, original);
    // One whole entry of the old layout: "KJE1", offset, length, bytes and
    // a checksum (its value does not matter: it is never trusted).
    std::vector<uint8_t> entry = {'K', 'J', 'E', '1', 200, 0, 0, 0, 0, 0, 0, 0, 16, 0, 0, 0};
    entry.insert(entry.end(), 16 + 8, 0x77);
    FileBytes::write(path + "-journal", entry);

    int id = -1;
    const std::string printed = openAndTell(path, id);
    ASSERT_EQ(id, 0);
    EXPECT_EQ(FileBytes::read(path), original);
    EXPECT_EQ(FileBytes::read(path + "-journal"), entry);
    EXPECT_FALSE(pointClouds[0]->isEditable());
    EXPECT_NE(printed.find("does not name the file it belongs to"), std::string::npos) << printed;
}

INSTANTIATE_TEST_SUITE_P(BothVersions, JournalIdentity, testing::Values(17, 18),
                         [](const testing::TestParamInfo<int>& info) { return "V" + std::to_string(info.param); });

}  // namespace
