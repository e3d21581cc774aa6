#include "core/FileMemoryMap.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include "format/KTRHeader.h"
#include "format/KTRNodeParser.h"
#include "format/KTRNodeRecord.h"
#include "support/KtrFixtureWriter.h"
#include "support/ReadOnlyAccess.h"
#include "support/TempFile.h"

namespace {

std::vector<uint8_t> cloud(int version, int nodes) {
    KtrFixtureWriter w(version);
    for (int i = 0; i < nodes; ++i)
        w.addNode(i + 1 < nodes ? KtrFixtureWriter::CHILD_LOWER | KtrFixtureWriter::SPLIT_X : KtrFixtureWriter::SPLIT_X,
                  {KtrFixtureWriter::Point{0.25, 0.5, 0.75, 1, 2, 3, 4, 5}}, 11);
    return w.bytes();
}

TEST(FileMemoryMap, ReadHeaderLoadsHeaderAndNodeTable) {
    for (auto [version, size] : {std::pair{18, 124 + 5 * 21}, std::pair{17, 124 + 5 * 14}}) {
        std::vector<uint8_t> bytes = cloud(version, 5);
        TempFile file("cloud.ktr", bytes);
        auto map = std::make_shared<FileMemoryMap>();
        map->openFile(file.widePath(), true, (long long)bytes.size());
        EXPECT_FALSE(map->isReadOnly());
        EXPECT_FALSE(map->isNetwork());
        KTRHeader header;
        map->readHeader(&header);
        EXPECT_TRUE(header.isValid());
        EXPECT_EQ(header.getVersion(), version);
        ASSERT_NE(map->getTreeStructure(), nullptr);
        EXPECT_EQ(std::vector<uint8_t>(map->getTreeStructure(), map->getTreeStructure() + size),
                  std::vector<uint8_t>(bytes.begin(), bytes.begin() + size));
        // The table is read where it lies in the mapping, not from a copy:
        // a record saved into the file shows in it.
        const char flags = 0x7F;
        map->saveData(&flags, 124, 1);
        EXPECT_EQ(map->getTreeStructure()[124], flags);
    }
}

// The whole read path below the tree: records from the tree-structure buffer,
// checked against the file, point data read through the mapping and decoded.
TEST(FileMemoryMap, EveryNodeOfAFixtureDecodesFromTheMapping) {
    for (int version : {17, 18}) {
        KtrFixtureWriter w(version);
        using P = KtrFixtureWriter::Point;
        w.addNode(KtrFixtureWriter::CHILD_LOWER | KtrFixtureWriter::CHILD_UPPER | KtrFixtureWriter::SPLIT_Y,
                  {P{0.5, 1.5, 2.5, 200, 100, 50, 255, 3}}, 14, 5000);
        w.addNode(KtrFixtureWriter::SPLIT_Z, {}, 11, 1);
        w.addNode(KtrFixtureWriter::SPLIT_X, {P{0.25, 0, 0, 16, 32, 64, 8, 1}, P{1.0, 0.5, 0.75, 8, 8, 16, 16, 2}}, 17,
                  2500);
        std::vector<uint8_t> bytes = w.bytes();
        TempFile file("cloud.ktr", bytes);
        FileMemoryMap map;
        map.openFile(file.widePath(), true, (long long)bytes.size());
        KTRHeader header;
        map.readHeader(&header);
        ASSERT_TRUE(header.isValid());
        ASSERT_EQ(header.getPointCount(), 3);
        const int length = KTRNodeRecord::recordLength(version);
        const uint64_t tableEnd = 124 + 3 * uint64_t(length);
        std::vector<double> xs;
        for (int i = 0; i < 3; ++i) {
            auto* tree = reinterpret_cast<const unsigned char*>(map.getTreeStructure());
            KTRNodeRecord r = KTRNodeRecord::read(tree + 124 + i * length, version);
            ASSERT_EQ(r.check(version, tableEnd, map.getMappedSize()), nullptr) << i;
            std::vector<unsigned char> data(r.diskSize(version));
            if (data.empty()) continue;  // a node without points has no data offset
            ASSERT_TRUE(map.readData(reinterpret_cast<char*>(data.data()), i, (long long)r.dataOffset, int(data.size())));
            KTRNodeParser parser(data.data(), data.size(), r.filter, r.bytesPerPoint, version);
            EXPECT_EQ(parser.decode(r.pointCount, true,
                                    [&](int, double x, double, double, const unsigned char*) { xs.push_back(x); }),
                      r.pointCount);
        }
        // Version 18 gives cell corners (cells of 0.5 and 0.25), version 17 the offsets.
        EXPECT_EQ(xs, (std::vector<double>{0.5, 0.25, 1.0})) << version;
    }
}

TEST(FileMemoryMap, NodeTableLongerThanTheFileIsNotLoaded) {
    for (int32_t nodes : {6, 1 << 20, 0x7FFFFFFF, -1}) {
        std::vector<uint8_t> bytes = cloud(18, 5);
        std::memcpy(bytes.data() + 8, &nodes, 4);
        bytes.resize(124 + 5 * 21);  // the table exactly, no point data
        TempFile file("cut.ktr", bytes);
        FileMemoryMap map;
        map.openFile(file.widePath(), false, (long long)bytes.size());
        KTRHeader header;
        map.readHeader(&header);
        EXPECT_EQ(map.getTreeStructure(), nullptr) << nodes;
    }
    TempFile tiny("tiny.ktr", std::vector<uint8_t>(123, 1));
    FileMemoryMap map;
    map.openFile(tiny.widePath(), true, 123);
    KTRHeader header;
    map.readHeader(&header);
    EXPECT_FALSE(header.isValid());
    EXPECT_EQ(map.getTreeStructure(), nullptr);
}

TEST(FileMemoryMap, ReadsAndWritesStayInsideTheFile) {
    std::vector<uint8_t> bytes = cloud(17, 2);
    TempFile file("rw.ktr", bytes);
    {
        FileMemoryMap map;
        map.openFile(file.widePath(), true, (long long)bytes.size());
        const long long n = (long long)bytes.size();
        char buffer[16] = {};
        EXPECT_TRUE(map.readData(buffer, 0, n - 16, 16));
        EXPECT_EQ(std::memcmp(buffer, bytes.data() + n - 16, 16), 0);
        EXPECT_TRUE(map.readData(buffer, 0, n, 0));
        EXPECT_FALSE(map.readData(buffer, 0, n - 15, 16));
        EXPECT_FALSE(map.readData(buffer, 0, -1, 4));
        EXPECT_FALSE(map.readData(buffer, 0, 0, -4));
        EXPECT_FALSE(map.readData(buffer, 0, 0x7FFFFFFFFFFFFFF0ll, 16));

        const char patch[4] = {9, 8, 7, 6};
        map.saveData(patch, 124, 4);
        map.saveData(patch, n - 2, 4);  // would run past the end: nothing
        map.saveData(patch, -2, 4);
    }
    std::vector<uint8_t> back = file.read();
    EXPECT_EQ(back.size(), bytes.size());
    EXPECT_EQ(std::vector<uint8_t>(back.begin() + 124, back.begin() + 128), (std::vector<uint8_t>{9, 8, 7, 6}));
    EXPECT_EQ(std::vector<uint8_t>(back.end() - 2, back.end()), std::vector<uint8_t>(bytes.end() - 2, bytes.end()));
}

TEST(FileMemoryMap, OpenedReadOnlyWritesNothing) {
    std::vector<uint8_t> bytes = cloud(17, 1);
    TempFile file("ro.ktr", bytes);
    {
        FileMemoryMap map;
        map.openFile(file.widePath(), false, (long long)bytes.size());
        EXPECT_TRUE(map.isReadOnly());
        char first[4];
        EXPECT_TRUE(map.readData(first, 0, 0, 4));
        EXPECT_EQ(first[0], 1);
        const char patch[4] = {9, 9, 9, 9};
        map.saveData(patch, 0, 4);
    }
    EXPECT_EQ(file.read(), bytes);
}

TEST(FileMemoryMap, UnwritableFileOpensReadOnlyInsteadOfFailing) {
    std::vector<uint8_t> bytes = cloud(18, 3);
    TempFile file("locked.ktr", bytes);
    EXPECT_EXIT(
        {
            if (!loseWriteAccess(file)) _exit(2);
            FileMemoryMap map;
            map.openFile(file.widePath(), true, (long long)bytes.size());
            KTRHeader header;
            map.readHeader(&header);
            bool fine = map.isReadOnly() && header.isValid() && map.getTreeStructure() != nullptr;
            const char patch[1] = {0};
            map.saveData(patch, 0, 1);
            _exit(fine ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(file.read(), bytes);
}

TEST(FileMemoryMap, IdentityIsDeviceAndInodeNotSpelling) {
    TempFile a("a.ktr", cloud(17, 1));
    TempFile b("b.ktr", cloud(17, 1));
    std::string folder = a.path().substr(0, a.path().rfind('/'));
    std::string other = folder + "/./../" + folder.substr(folder.rfind('/') + 1) + "/a.ktr";
    std::string link = folder + "/link.ktr";
    ASSERT_EQ(symlink(a.path().c_str(), link.c_str()), 0);

    auto idA = FileMemoryMap::identityOf(a.widePath());
    EXPECT_TRUE(idA.valid);
    EXPECT_TRUE(idA.sameFileAs(FileMemoryMap::identityOf(std::wstring(other.begin(), other.end()))));
    EXPECT_TRUE(idA.sameFileAs(FileMemoryMap::identityOf(std::wstring(link.begin(), link.end()))));
    EXPECT_FALSE(idA.sameFileAs(FileMemoryMap::identityOf(b.widePath())));
    EXPECT_FALSE(FileMemoryMap::identityOf(L"/no/such/file.ktr").valid);

    FileMemoryMap map;
    map.openFile(std::wstring(link.begin(), link.end()), false, 0);
    EXPECT_TRUE(map.getIdentity().sameFileAs(idA));
    unlink(link.c_str());
}

}  // namespace
