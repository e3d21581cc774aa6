// A journal left by a killed edit is put back only onto the file it was
// made for, and is found from every name of that file. The journal is left
// the way a kill after the edit's in-place write leaves it: an opening
// changes a node's bytes, its journal is kept aside before the call ends,
// and put back once the opening is gone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <ostream>
#include <tuple>
#include <string>
#include <vector>

#include "FerroxEngine.h"
#include "OneCloudTest.h"
#include "core/FileMemoryMap.h"
#include "format/KTRHeader.h"
#include "support/BenchFixtures.h"
#include "support/ChildProgram.h"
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

// Opens the file writable, as an edit's opening, saying nothing.
void openForEditing(FileMemoryMap& map, const std::string& path, size_t size) {
    testing::internal::CaptureStdout();
    map.openFile(wide(path), true, static_cast<long long>(size));
    KTRHeader header;
    map.readHeader(&header);
    testing::internal::GetCapturedStdout();
}

// `length` bytes of `fill` that end `fromEnd` bytes before the file's end.
struct Change {
    size_t fromEnd;
    size_t length;
    char fill;
};

// Makes the changes, one after the other, in the file opened as openPath,
// as an edit killed after its writes leaves it: the file changed and its
// journal beside it. Returns where the journal was.
std::string leaveKilledEdit(const std::string& openPath, const std::string& realPath,
                            const std::vector<Change>& changes) {
    const std::vector<uint8_t> before = FileBytes::read(realPath);
    std::string journal;
    std::vector<uint8_t> kept;
    {
        FileMemoryMap map;
        openForEditing(map, openPath, before.size());
        for (const Change& change : changes) {
            const std::vector<char> bytes(change.length, change.fill);
            map.saveData(bytes.data(), static_cast<long long>(before.size() - change.fromEnd - change.length),
                         int(change.length));
        }
        for (const std::string& candidate : {realPath + "-journal", openPath + "-journal"})
            if (journal.empty() && exists(candidate)) journal = candidate;
        kept = FileBytes::read(journal);
        map.finishEdit();
    }
    FileBytes::write(journal, kept);
    EXPECT_NE(FileBytes::read(realPath), before) << "the edit changed the file";
    return journal;
}

// The last `length` bytes overwritten with `fill`, in `parts` changes of
// equal size.
std::string leaveKilledEdit(const std::string& openPath, const std::string& realPath, size_t length,
                            char fill = 0x5A, int parts = 1) {
    std::vector<Change> changes;
    const size_t part = length / size_t(parts);
    for (int i = parts - 1; i >= 0; --i) changes.push_back({size_t(i) * part, part, fill});
    return leaveKilledEdit(openPath, realPath, changes);
}

// A journal that does not prove to be the file's is kept as it is, the
// file is left as it is and opened read-only, and one line names the
// journal.
void expectKeptAndReadOnly(const std::string& printed, const std::string& journal,
                           const std::vector<uint8_t>& journalBytes, const std::string& path,
                           const std::vector<uint8_t>& fileBytes) {
    EXPECT_EQ(FileBytes::read(path), fileBytes) << printed;
    EXPECT_EQ(FileBytes::read(journal), journalBytes) << "the journal was not kept as it was";
    EXPECT_EQ(printed.find("Undid an edit"), std::string::npos) << printed;
    EXPECT_NE(printed.find(journal + " "), std::string::npos) << printed;
    EXPECT_NE(printed.find("it is kept and " + path + " is opened read-only"), std::string::npos) << printed;
    ASSERT_FALSE(pointClouds.empty());
    EXPECT_FALSE(pointClouds[0]->isEditable());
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

// A new file at the path (a build's rename over it, or the file removed and
// another written, which may well get the freed inode number): the old
// file's journal must not touch it, even with the same size, header and
// node table (only point bytes differ); it is kept and the file read-only.
TEST_P(JournalIdentity, AFileWrittenAgainAtThePathOpensAsItWasWritten) {
    for (const bool renamed : {true, false}) {
        SCOPED_TRACE(renamed ? "renamed over" : "removed and written");
        const std::string path = folder.path() + (renamed ? "/renamed.ktr" : "/rewritten.ktr");
        FileBytes::write(path, cloud());
        const std::string journal = leaveKilledEdit(path, path, 4000);
        const std::vector<uint8_t> journalBytes = FileBytes::read(journal);
        std::vector<uint8_t> rebuilt = cloud();
        for (size_t i = rebuilt.size() - 3000; i < rebuilt.size(); ++i) rebuilt[i] ^= 0x11;
        if (renamed) {
            FileBytes::write(path + ".new", rebuilt);
            ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
        } else {
            ASSERT_EQ(::unlink(path.c_str()), 0);
            FileBytes::write(path, rebuilt);
        }

        int id = -1;
        const std::string printed = openAndTell(path, id);
        ASSERT_EQ(id, 0);
        expectKeptAndReadOnly(printed, journal, journalBytes, path, rebuilt);
        resetQuietly();
    }
}

// A backup copied over the file in place (the same inode, size, header and
// node table) after an edit was killed: the journal's bytes are not the
// backup's, and nothing of it goes into the backup.
TEST_P(JournalIdentity, ABackupCopiedOverAKilledFileOpensAsTheBackup) {
    const std::string path = folder.path() + "/restored.ktr";
    const std::vector<uint8_t> backup = cloud();
    FileBytes::write(path, backup);
    struct stat before;
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    // An edit that finished, then one that was killed.
    const std::string finished = leaveKilledEdit(path, path, 4000, 0x33);
    ASSERT_EQ(::unlink(finished.c_str()), 0);
    const std::string journal = leaveKilledEdit(path, path, 4000, 0x5A);
    const std::vector<uint8_t> journalBytes = FileBytes::read(journal);
    FileBytes::write(path, backup);
    struct stat after;
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino) << "the backup went back into the same file";

    int id = -1;
    const std::string printed = openAndTell(path, id);
    ASSERT_EQ(id, 0);
    expectKeptAndReadOnly(printed, journal, journalBytes, path, backup);
}

// A call that changed bytes it had changed already (one node written twice)
// is undone whole: each change is checked over what the later ones put back.
TEST_P(JournalIdentity, AKilledEditThatWroteBytesTwiceIsUndoneWhole) {
    const std::string path = folder.path() + "/twice.ktr";
    const std::vector<uint8_t> original = cloud();
    FileBytes::write(path, original);
    leaveKilledEdit(path, path, {{0, 5000, 0x5A}, {1000, 7000, 0x6B}, {0, 3000, 0x7C}});

    int id = -1;
    const std::string printed = openAndTell(path, id);
    ASSERT_EQ(id, 0);
    EXPECT_EQ(FileBytes::read(path), original) << printed;
    EXPECT_NE(printed.find("Undid an edit of " + path), std::string::npos) << printed;
    EXPECT_TRUE(pointClouds[0]->isEditable());
}

// A killed file copied with its journal (another inode, another folder):
// the copy is the killed edit's file, and its opening undoes the edit.
TEST_P(JournalIdentity, AKilledFileCopiedWithItsJournalIsUndoneThere) {
    const std::string path = folder.path() + "/killed.ktr";
    const std::vector<uint8_t> original = cloud();
    FileBytes::write(path, original);
    const std::string journal = leaveKilledEdit(path, path, 4000);
    TempFolder elsewhere;
    const std::string copy = elsewhere.path() + "/killed.ktr";
    FileBytes::write(copy, FileBytes::read(path));
    FileBytes::write(copy + "-journal", FileBytes::read(journal));

    int id = -1;
    const std::string printed = openAndTell(copy, id);
    ASSERT_EQ(id, 0);
    EXPECT_EQ(FileBytes::read(copy), original) << printed;
    EXPECT_NE(printed.find("Undid an edit of " + copy), std::string::npos) << printed;
    EXPECT_FALSE(exists(copy + "-journal"));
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

// Damage done to a killed edit's journal (or to its file). A kill leaves only
// what a write cut at a page boundary leaves; anything else is damage, and
// the journal is kept, the file left as it is and opened read-only.
constexpr size_t PAGE = 4096;
constexpr size_t KILLED_BYTES = 12000;  // two changes of 6000 bytes at the file's end

enum class Outcome { Kept, Undone, Removed };

// Opens the file with the journal beside it and checks what became of both.
void expectOutcome(Outcome outcome, const std::string& journal, const std::vector<uint8_t>& journalBytes,
                   const std::string& path, const std::vector<uint8_t>& fileBytes,
                   const std::vector<uint8_t>& original) {
    int id = -1;
    const std::string printed = openAndTell(path, id);
    ASSERT_EQ(id, 0);
    switch (outcome) {
        case Outcome::Kept:
            expectKeptAndReadOnly(printed, journal, journalBytes, path, fileBytes);
            break;
        case Outcome::Undone:
        case Outcome::Removed:
            EXPECT_EQ(FileBytes::read(path), original) << printed;
            EXPECT_EQ(printed.find("Undid an edit") != std::string::npos, outcome == Outcome::Undone) << printed;
            EXPECT_FALSE(exists(journal));
            EXPECT_TRUE(pointClouds[0]->isEditable());
            break;
    }
    resetQuietly();
}

struct Damage {
    const char* name;
    // Changes the journal or the file as they were left by the kill.
    void (*apply)(std::vector<uint8_t>& journal, std::vector<uint8_t>& file, const std::vector<uint8_t>& original);
    Outcome outcome;
};

void PrintTo(const Damage& damage, std::ostream* out) { *out << damage.name; }

uint64_t le64(const std::vector<uint8_t>& bytes, size_t at) {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= uint64_t(bytes[at + size_t(i)]) << (8 * i);
    return value;
}

// The journal's first change starts on its second page, with its length
// 4 bytes in; the second starts on the next page boundary after it.
size_t firstEnd(const std::vector<uint8_t>& journal) { return PAGE + size_t(le64(journal, PAGE + 4)); }
size_t secondStart(const std::vector<uint8_t>& journal) { return (firstEnd(journal) + PAGE - 1) / PAGE * PAGE; }

void flip(std::vector<uint8_t>& bytes, size_t at) { bytes.at(at) ^= 0x08; }

const Damage DAMAGES[] = {
    {"BitInHead", [](auto& j, auto&, auto&) { flip(j, 13); }, Outcome::Kept},
    {"BitInHeadMark", [](auto& j, auto&, auto&) { flip(j, 2); }, Outcome::Kept},
    {"BitInEntryOffset", [](auto& j, auto&, auto&) { flip(j, PAGE + 20 + 1); }, Outcome::Kept},
    {"BitInEntryLength", [](auto& j, auto&, auto&) { flip(j, PAGE + 20 + 8); }, Outcome::Kept},
    {"BitInEntryDigest", [](auto& j, auto&, auto&) { flip(j, PAGE + 20 + 12 + 3); }, Outcome::Kept},
    {"BitInOldBytes", [](auto& j, auto&, auto&) { flip(j, PAGE + 200); }, Outcome::Kept},
    {"BitInOldBytesPastTheFirstPage", [](auto& j, auto&, auto&) { flip(j, PAGE + PAGE + 500); }, Outcome::Kept},
    {"BitInEntryChecksum", [](auto& j, auto&, auto&) { flip(j, firstEnd(j) - 3); }, Outcome::Kept},
    {"BitInSecondEntry", [](auto& j, auto&, auto&) { flip(j, secondStart(j) + 3000); }, Outcome::Kept},
    {"BitWhereNothingWasWritten", [](auto& j, auto&, auto&) { flip(j, 2000); }, Outcome::Kept},
    {"CutInsideHead", [](auto& j, auto&, auto&) { j.resize(30); }, Outcome::Kept},
    {"CutInsideFirstEntry", [](auto& j, auto&, auto&) { j.resize(PAGE + 1000); }, Outcome::Kept},
    {"CutInsideSecondEntry", [](auto& j, auto&, auto&) { j.resize(secondStart(j) + 5000); }, Outcome::Kept},
    {"CutAfterTheFirstEntry", [](auto& j, auto&, auto&) { j.resize(firstEnd(j) + 10); }, Outcome::Kept},
    // At a page boundary, as a kill cuts; but the change's bytes are in
    // the file, which no kill can leave before its journal is whole.
    {"CutAtAPageOfTheSecondEntry", [](auto& j, auto&, auto&) { j.resize(secondStart(j) + PAGE); }, Outcome::Kept},
    {"WrittenByAnEarlierVersion", [](auto& j, auto&, auto&) { j[3] = '2'; }, Outcome::Kept},
    // The file as another kill of the same edit call left it: that kill
    // wrote further, and other bytes.
    {"FromAnotherKill",
     [](auto&, auto& f, auto& original) {
         f = original;
         std::fill(f.end() - std::ptrdiff_t(KILLED_BYTES + 3000), f.end(), uint8_t(0x6B));
     },
     Outcome::Kept},
    // What a kill leaves: the second change cut at a page boundary before
    // its bytes went into the file, the first whole and written.
    {"SecondChangeCutByAKill",
     [](auto& j, auto& f, auto& original) {
         j.resize(secondStart(j) + PAGE);
         std::copy(original.end() - std::ptrdiff_t(KILLED_BYTES / 2), original.end(),
                   f.end() - std::ptrdiff_t(KILLED_BYTES / 2));
     },
     Outcome::Undone},
    // Killed between creating the journal and writing its head (the file
    // is then as it was before the call).
    {"ZeroBytes",
     [](auto& j, auto& f, auto& original) {
         j.clear();
         f = original;
     },
     Outcome::Removed},
    // The head is written before any change: a change behind an empty
    // first page is damage, whose changes may be in the file.
    {"FirstPageZeroed", [](auto& j, auto&, auto&) { std::fill(j.begin(), j.begin() + PAGE, uint8_t(0)); },
     Outcome::Kept},
};

class JournalDamage : public testing::TestWithParam<std::tuple<int, Damage>> {
protected:
    void TearDown() override { resetQuietly(); }
    TempFolder folder;
};

TEST_P(JournalDamage, EndsKeptOrAsAKillLeavesIt) {
    const int version = std::get<0>(GetParam());
    const Damage& damage = std::get<1>(GetParam());
    const std::string path = folder.path() + "/damaged.ktr";
    const std::vector<uint8_t> original = BenchFixtures::spreadCloud(version, NODES, POINTS).bytes();
    FileBytes::write(path, original);
    const std::string journal = leaveKilledEdit(path, path, KILLED_BYTES, 0x5A, 2);
    std::vector<uint8_t> journalBytes = FileBytes::read(journal);
    std::vector<uint8_t> fileBytes = FileBytes::read(path);
    ASSERT_GT(journalBytes.size(), 3 * PAGE) << "two changes, each longer than a page";
    damage.apply(journalBytes, fileBytes, original);
    FileBytes::write(journal, journalBytes);
    FileBytes::write(path, fileBytes);

    expectOutcome(damage.outcome, journal, journalBytes, path, fileBytes, original);
}

INSTANTIATE_TEST_SUITE_P(BothVersions, JournalDamage,
                         testing::Combine(testing::Values(17, 18), testing::ValuesIn(DAMAGES)),
                         [](const testing::TestParamInfo<std::tuple<int, Damage>>& info) {
                             return std::string(std::get<1>(info.param).name) + "V" +
                                    std::to_string(std::get<0>(info.param));
                         });

// ---- The proof covers the call's whole scope, and every cut a kill makes.

// A range of the file.
struct Bytes {
    size_t offset;
    size_t length;
};

size_t alignUp(size_t at) { return (at + PAGE - 1) / PAGE * PAGE; }

// Makes the changes (every byte of each new), in order, as one edit call
// that declared `scope` before its first change, and returns its journal as
// it was before the call ended: what a kill after the last change leaves.
std::vector<uint8_t> journalOfCall(const std::string& path, const std::vector<Bytes>& changes,
                                   const std::vector<Bytes>& scope) {
    const std::vector<uint8_t> before = FileBytes::read(path);
    std::vector<uint8_t> kept;
    FileMemoryMap map;
    openForEditing(map, path, before.size());
    std::vector<PointCloudFile::Span> spans;
    for (const Bytes& range : scope) spans.push_back({range.offset, range.length});
    map.beginEdit(spans.data(), int(spans.size()));
    for (const Bytes& change : changes) {
        std::vector<char> bytes(change.length);
        for (size_t i = 0; i < change.length; ++i) bytes[i] = char(~before[change.offset + i]);
        map.saveData(bytes.data(), static_cast<long long>(change.offset), int(change.length));
    }
    kept = FileBytes::read(path + "-journal");
    map.finishEdit();
    EXPECT_FALSE(kept.empty()) << "the call made a journal";
    return kept;
}

// The file with the given changes of journalOfCall made.
std::vector<uint8_t> withChanges(std::vector<uint8_t> bytes, const std::vector<Bytes>& changes) {
    for (const Bytes& change : changes)
        for (size_t i = change.offset; i < change.offset + change.length; ++i) bytes[i] = uint8_t(~bytes[i]);
    return bytes;
}

// Where each change's region lies in a journal: [start, start + length).
std::vector<Bytes> regionsOf(const std::vector<uint8_t>& journal, size_t count) {
    std::vector<Bytes> regions;
    // The first page boundary past the head where a region starts.
    size_t at = PAGE;
    while (at + 4 <= journal.size() && std::string(journal.begin() + std::ptrdiff_t(at),
                                                   journal.begin() + std::ptrdiff_t(at) + 4) != "KJR1")
        at += PAGE;
    for (size_t i = 0; i < count && at + 12 <= journal.size(); ++i) {
        regions.push_back({at, size_t(le64(journal, at + 4))});
        at = alignUp(at + regions.back().length);
    }
    return regions;
}

// A change at `offset` whose region in the journal is `region` bytes long
// (one entry: 48 bytes of marks, lengths and checksums, 8 for each page of
// the file it touches, and its old bytes).
Bytes changeWithRegion(size_t offset, size_t region) {
    for (size_t pages = 1;; ++pages) {
        const size_t length = region - 48 - 8 * pages;
        if ((offset + length - 1) / PAGE - offset / PAGE + 1 == pages) return {offset, length};
    }
}

class JournalCut : public JournalIdentity {};

// A kill cuts a journal write at any page boundary of a change: also at the
// last one, where a change 1 to 15 bytes past a multiple of 4096 long has
// its end mark and checksum on both sides. Every such cut is undone, with
// and without a later change written whole after it.
TEST_P(JournalCut, EveryPageBoundaryOfAChangeIsAKillsCut) {
    const std::string path = folder.path() + "/cut.ktr";
    const std::vector<uint8_t> original = cloud(1200);
    for (size_t past = 1; past <= 15; ++past) {
        SCOPED_TRACE("changes " + std::to_string(past) + " bytes past two pages");
        FileBytes::write(path, original);
        const std::vector<Bytes> changes = {changeWithRegion(original.size() - 40000, 2 * PAGE + past),
                                            changeWithRegion(original.size() - 20000, 2 * PAGE + past)};
        const std::vector<uint8_t> journal = journalOfCall(path, changes, changes);
        const std::vector<Bytes> regions = regionsOf(journal, 2);
        ASSERT_EQ(regions[1].length, 2 * PAGE + past);
        for (size_t cut = 0; cut < 2; ++cut) {
            const Bytes& region = regions[cut];
            for (size_t at = region.offset + PAGE; at < region.offset + region.length; at += PAGE) {
                SCOPED_TRACE("change " + std::to_string(cut) + " cut at byte " + std::to_string(at));
                // The changes before the cut one are in the file; the cut
                // one is not.
                const std::vector<Bytes> written(changes.begin(), changes.begin() + std::ptrdiff_t(cut));
                std::vector<uint8_t> left(journal.begin(), journal.begin() + std::ptrdiff_t(at));
                const std::vector<uint8_t> file = withChanges(original, written);
                FileBytes::write(path, file);
                FileBytes::write(path + "-journal", left);
                expectOutcome(cut == 0 ? Outcome::Removed : Outcome::Undone, path + "-journal", left, path, file,
                              original);
                if (cut == 1) continue;
                // Another job's later change, written whole and in place.
                left = journal;
                std::fill(left.begin() + std::ptrdiff_t(at), left.begin() + std::ptrdiff_t(regions[1].offset), 0);
                const std::vector<uint8_t> later = withChanges(original, {changes[1]});
                FileBytes::write(path, later);
                FileBytes::write(path + "-journal", left);
                expectOutcome(Outcome::Undone, path + "-journal", left, path, later, original);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothVersions, JournalCut, testing::Values(17, 18),
                         [](const testing::TestParamInfo<int>& info) { return "V" + std::to_string(info.param); });

class JournalHead : public JournalIdentity {};

// A head longer than a page is written in two writes, its first page last:
// a kill between them leaves the rest of the head behind an empty first
// page, and no change in the file, and that journal goes. The same head
// with its change behind it and its first page lost is damage.
TEST_P(JournalHead, AnEmptyFirstPageIsAKillOnlyWithNothingButAHeadBehindIt) {
    const std::string path = folder.path() + "/head.ktr";
    const std::vector<uint8_t> original = cloud(1200);
    FileBytes::write(path, original);
    const size_t end = original.size();
    std::vector<Bytes> scope;
    for (size_t i = 0; i < 300; ++i) scope.push_back({end - 30000 + i * 100, 50});
    const std::vector<Bytes> changes = {{end - 30000, 50}};
    const std::vector<uint8_t> journal = journalOfCall(path, changes, scope);
    const size_t head = size_t(le64(journal, 4));
    ASSERT_GT(head, PAGE);

    std::vector<uint8_t> killed(journal.begin(), journal.begin() + std::ptrdiff_t(head));
    std::fill(killed.begin(), killed.begin() + std::ptrdiff_t(PAGE), uint8_t(0));
    FileBytes::write(path, original);
    FileBytes::write(path + "-journal", killed);
    expectOutcome(Outcome::Removed, path + "-journal", killed, path, original, original);

    std::vector<uint8_t> zeroed = journal;
    std::fill(zeroed.begin(), zeroed.begin() + std::ptrdiff_t(PAGE), uint8_t(0));
    const std::vector<uint8_t> file = withChanges(original, changes);
    FileBytes::write(path, file);
    FileBytes::write(path + "-journal", zeroed);
    expectOutcome(Outcome::Kept, path + "-journal", zeroed, path, file, original);
}

INSTANTIATE_TEST_SUITE_P(BothVersions, JournalHead, testing::Values(17, 18),
                         [](const testing::TestParamInfo<int>& info) { return "V" + std::to_string(info.param); });

// A call that declared four ranges (A, B, C, D) and changed three: A and C
// one page of journal each, B two. What became of the journal and the file
// before the next opening, and what that opening must make of it.
struct ScopeCase {
    const char* name;
    // Journal regions 0 to 2 are A, B and C; `changed` are the changes in
    // the file, which the case may change further.
    void (*apply)(std::vector<uint8_t>& journal, std::vector<bool>& changed, std::vector<uint8_t>& file,
                  const std::vector<Bytes>& regions, const Bytes& d);
    Outcome outcome;
};

void PrintTo(const ScopeCase& scopeCase, std::ostream* out) { *out << scopeCase.name; }

void zero(std::vector<uint8_t>& journal, const Bytes& region) {
    std::fill(journal.begin() + std::ptrdiff_t(region.offset),
              journal.begin() + std::ptrdiff_t(std::min(journal.size(), alignUp(region.offset + region.length))), 0);
}

const ScopeCase SCOPE_CASES[] = {
    // Damage: changes in the file that the journal lost.
    {"BackupOfTheFinishedCallOverAKillAfterA",
     [](auto& j, auto&, auto&, auto& r, auto&) { j.resize(r[1].offset); }, Outcome::Kept},
    {"ZeroedOnePageChange", [](auto& j, auto&, auto&, auto& r, auto&) { zero(j, r[0]); }, Outcome::Kept},
    {"CutInsideAChangeNotYetWritten",
     [](auto& j, auto& c, auto&, auto& r, auto&) {
         j.resize(r[1].offset + PAGE);
         c[1] = false;
     },
     Outcome::Kept},
    {"CutInAGap",
     [](auto& j, auto& c, auto&, auto& r, auto&) {
         zero(j, r[1]);
         j.resize(r[1].offset + PAGE);
         c[1] = false;
     },
     Outcome::Kept},
    {"CutToTheHead", [](auto& j, auto&, auto&, auto& r, auto&) { j.resize(r[0].offset); }, Outcome::Kept},
    // Another kill of the call wrote D too.
    {"AnotherKillsJournal", [](auto&, auto&, auto& f, auto&, auto& d) { f[d.offset + 7] ^= 0x40; }, Outcome::Kept},
    // Of another state of the file, and its only change cut.
    {"ForeignJournalWithItsOnlyChangeCut",
     [](auto& j, auto& c, auto& f, auto& r, auto& d) {
         zero(j, r[0]);
         j.resize(r[1].offset + PAGE);
         c = {false, false, false};
         f[d.offset + 7] ^= 0x40;
     },
     Outcome::Kept},
    // What kills leave.
    {"KilledBeforeItsFirstChange",
     [](auto& j, auto& c, auto&, auto& r, auto&) {
         j.resize(r[0].offset);
         c = {false, false, false};
     },
     Outcome::Removed},
    {"KilledInsideB",
     [](auto& j, auto& c, auto&, auto& r, auto&) {
         j.resize(r[1].offset + PAGE);
         c = {true, false, false};
     },
     Outcome::Undone},
    {"KilledWithBNotYetWrittenAndCWritten",
     [](auto& j, auto& c, auto&, auto& r, auto&) {
         zero(j, r[1]);
         c = {true, false, true};
     },
     Outcome::Undone},
    {"KilledAfterEveryChange", [](auto&, auto&, auto&, auto&, auto&) {}, Outcome::Undone},
};

class JournalScope : public testing::TestWithParam<std::tuple<int, ScopeCase>> {
protected:
    void TearDown() override { resetQuietly(); }
    TempFolder folder;
};

TEST_P(JournalScope, IsPutBackOnlyWhereItProvesEveryByteTheCallMayHaveChanged) {
    const ScopeCase& scopeCase = std::get<1>(GetParam());
    const std::string path = folder.path() + "/scope.ktr";
    const std::vector<uint8_t> original = BenchFixtures::spreadCloud(std::get<0>(GetParam()), NODES, 1200).bytes();
    FileBytes::write(path, original);
    const size_t end = original.size();
    const std::vector<Bytes> changes = {{end - 30000, 1000}, {end - 25000, 6000}, {end - 15000, 1000}};
    const Bytes d{end - 10000, 3000};
    std::vector<Bytes> scope = changes;
    scope.push_back(d);
    std::vector<uint8_t> journal = journalOfCall(path, changes, scope);
    const std::vector<Bytes> regions = regionsOf(journal, 3);
    ASSERT_EQ(regions[1].offset, regions[0].offset + PAGE);
    ASSERT_EQ(regions[2].offset, regions[1].offset + 2 * PAGE);
    std::vector<bool> changed = {true, true, true};
    std::vector<uint8_t> file = original;
    scopeCase.apply(journal, changed, file, regions, d);
    std::vector<Bytes> written;
    for (size_t i = 0; i < changes.size(); ++i)
        if (changed[i]) written.push_back(changes[i]);
    file = withChanges(file, written);
    FileBytes::write(path, file);
    FileBytes::write(path + "-journal", journal);
    expectOutcome(scopeCase.outcome, path + "-journal", journal, path, file, original);
}

INSTANTIATE_TEST_SUITE_P(BothVersions, JournalScope,
                         testing::Combine(testing::Values(17, 18), testing::ValuesIn(SCOPE_CASES)),
                         [](const testing::TestParamInfo<std::tuple<int, ScopeCase>>& info) {
                             return std::string(std::get<1>(info.param).name) + "V" +
                                    std::to_string(std::get<0>(info.param));
                         });

// A FIFO (or anything that is not a regular file) where the journal would
// lie is kept and named, and the file opens read-only, without waiting for
// a writer. Should the opening wait, a writer comes after 10 s so that the
// test ends and fails instead of hanging.
TEST_P(JournalIdentity, AFifoAtTheJournalsPathIsKeptAndNeverWaitedOn) {
    const std::string path = folder.path() + "/fifo.ktr";
    const std::vector<uint8_t> original = cloud();
    FileBytes::write(path, original);
    const std::string journal = path + "-journal";
    ASSERT_EQ(::mkfifo(journal.c_str(), 0644), 0);
    std::mutex mutex;
    std::condition_variable changed;
    bool opened = false;
    bool waited = false;
    std::thread writer([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (changed.wait_for(lock, std::chrono::seconds(10), [&] { return opened; })) return;
        waited = true;
        const int fd = ::open(journal.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd != -1) ::close(fd);
    });
    int id = -1;
    const std::string printed = openAndTell(path, id);
    {
        std::lock_guard<std::mutex> lock(mutex);
        opened = true;
    }
    changed.notify_all();
    writer.join();
    EXPECT_FALSE(waited) << "the opening waited for a writer of the FIFO";
    ASSERT_EQ(id, 0);
    struct stat st;
    ASSERT_EQ(::lstat(journal.c_str(), &st), 0) << "the FIFO was kept";
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(FileBytes::read(path), original);
    EXPECT_NE(printed.find(journal + " is not a regular file"), std::string::npos) << printed;
    EXPECT_NE(printed.find("it is kept and " + path + " is opened read-only"), std::string::npos) << printed;
    EXPECT_FALSE(pointClouds[0]->isEditable());
}

// ---- A journal put back when the file is opened but that cannot be
// removed (its folder is not writable by this user) would be put back at
// every opening and refuse every edit's own journal: it stays, and the file
// opens read-only with one line naming the journal. The child (this program
// run again, without root's rights) opens the file and writes what it found.

constexpr const char* UNREMOVABLE_FILE = "FERROX_JOURNAL_UNREMOVABLE_FILE";
constexpr unsigned NOBODY = 65534;

TEST_P(JournalIdentity, AJournalThatCannotBeRemovedKeepsTheFileReadOnly) {
    const std::string locked = folder.path() + "/locked";
    ASSERT_EQ(::mkdir(locked.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    const std::string path = locked + "/unremovable.ktr";
    const std::vector<uint8_t> original = cloud();
    FileBytes::write(path, original);
    const std::string journal = leaveKilledEdit(path, path, 4000);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    const bool root = ::geteuid() == 0;
    if (!root) ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    const std::string output = folder.path() + "/child.txt";
    {
        ChildProgram child("JournalUnremovableChild.DISABLED_OpensTheFile",
                           {std::string(UNREMOVABLE_FILE) + "=" + path}, output);
        ASSERT_TRUE(child.started());
        child.wait();
    }
    if (!root) ::chmod(locked.c_str(), 0755);
    std::ifstream in(output);
    const std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(printed.find("opened 0 editable 0"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("Undid an edit"), std::string::npos) << printed;
    EXPECT_NE(printed.find("The journal " + journal + " "), std::string::npos) << printed;
    EXPECT_NE(printed.find("could not be removed"), std::string::npos) << printed;
    EXPECT_NE(printed.find(path + " is opened read-only"), std::string::npos) << printed;
    EXPECT_TRUE(exists(journal));
    EXPECT_EQ(FileBytes::read(path), original) << "the journal proved, and was put back";
}

TEST(JournalUnremovableChild, DISABLED_OpensTheFile) {
    const char* path = std::getenv(UNREMOVABLE_FILE);
    if (path == nullptr) GTEST_SKIP() << "runs only as a child";
    if (::geteuid() == 0) {
        ASSERT_EQ(::setgid(NOBODY), 0);
        ASSERT_EQ(::setuid(NOBODY), 0);
    }
    const int id = loadPointCloudFile(wide(path).c_str());
    std::printf("opened %d editable %d\n", id, id == 0 && pointClouds[0]->isEditable() ? 1 : 0);
    std::fflush(stdout);
    std::_Exit(0);
}

// ---- Recovery fits in memory: a journal of a call that rewrote a whole
// large cloud is put back by a process whose address space has room for
// the file's mapping and about half the journal more, far less than the
// journal read whole. The child (this program run again) sets the limit,
// opens the file and writes what it found and its peak resident set.

constexpr const char* LIMITED_FILE = "FERROX_JOURNAL_LIMITED_FILE";
constexpr const char* LIMITED_ROOM = "FERROX_JOURNAL_LIMITED_ROOM";

long vmKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    return 0;
}

TEST_P(JournalIdentity, ALargeJournalIsPutBackUnderAnAddressSpaceLimit) {
    const std::string path = folder.path() + "/large.ktr";
    const std::vector<uint8_t> original = BenchFixtures::spreadCloud(GetParam(), NODES, 400000).bytes();
    FileBytes::write(path, original);
    // Every byte of point data changed, a megabyte a change.
    const size_t table = 124 + size_t(NODES) * (GetParam() == 18 ? 21 : 14);
    std::vector<Bytes> changes;
    for (size_t at = table; at < original.size(); at += size_t(1) << 20)
        changes.push_back({at, std::min(size_t(1) << 20, original.size() - at)});
    const std::vector<uint8_t> journal = journalOfCall(path, changes, changes);
    FileBytes::write(path + "-journal", journal);
    ASSERT_GT(journal.size(), original.size() - table);

    const std::string output = folder.path() + "/child.txt";
    const size_t room = journal.size() / 2;
    {
        ChildProgram child("JournalLimitedChild.DISABLED_OpensTheFileUnderALimit",
                           {std::string(LIMITED_FILE) + "=" + path, std::string(LIMITED_ROOM) + "=" + std::to_string(room)},
                           output);
        ASSERT_TRUE(child.started());
        child.wait();
    }
    std::ifstream in(output);
    const std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(printed.find("opened 0 editable 1"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Undid an edit of " + path), std::string::npos) << printed;
    EXPECT_EQ(FileBytes::read(path), original);
    EXPECT_FALSE(exists(path + "-journal"));
    const size_t at = printed.find("peak ");
    if (at != std::string::npos) {
        const double peak = std::atof(printed.c_str() + at + 5) * 1024.0;
        std::printf("[ recovery ] journal %zu bytes, peak resident set during the opening %.0f bytes (%.3f x)\n",
                    journal.size(), peak, peak / double(journal.size()));
    }
}

TEST(JournalLimitedChild, DISABLED_OpensTheFileUnderALimit) {
    const char* path = std::getenv(LIMITED_FILE);
    const char* room = std::getenv(LIMITED_ROOM);
    if (path == nullptr || room == nullptr) GTEST_SKIP() << "runs only as a child";
    struct stat st;
    ASSERT_EQ(::stat(path, &st), 0);
    // Room for what the process holds now, the opening's mapping of the
    // file, and `room` more.
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max =
        rlim_t(vmKilobytes("VmSize:")) * 1024 + rlim_t(st.st_size) + rlim_t(std::strtoull(room, nullptr, 10));
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &limit), 0);
    const bool measured = BenchFixtures::resetPeak();
    const long before = BenchFixtures::peakKilobytes();
    const int id = loadPointCloudFile(wide(path).c_str());
    const long peak = BenchFixtures::peakKilobytes() - before;
    std::printf("opened %d editable %d peak %ld%s\n", id, id == 0 && pointClouds[0]->isEditable() ? 1 : 0,
                measured ? peak : -1L, measured ? "" : " (not measured)");
    std::fflush(stdout);
    std::_Exit(0);
}

}  // namespace
