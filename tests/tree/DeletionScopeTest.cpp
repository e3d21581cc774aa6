// What a version-17 deletion or restore declares before its first change:
// every byte it then changes lies in its declared scope (or in the node
// table, which every journal digests), and a node whose records all stay
// (its selected points are already its last ones, or it is restored)
// declares none of its data, since only its count changes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "core/FileMemoryMap.h"
#include "format/KTRHeader.h"
#include "support/ForwardingFile.h"
#include "support/LoadFixtures.h"
#include "support/TempFile.h"
#include "tree/KTR.h"
#include "tree/KTRNode.h"

namespace {

const double BOX[6] = {0, 0, 0, 8, 4, 4};

// The file's edits, passed on, with the ranges each call declared and the
// bytes each change really alters (read before it is passed on).
class ScopeSpy : public ForwardingFile {
public:
    using ForwardingFile::ForwardingFile;
    void beginEdit(const Span* scope, int count) override {
        declared.insert(declared.end(), scope, scope + count);
        inner->beginEdit(scope, count);
    }
    bool saveChange(const Write* writes, int count) override {
        for (int w = 0; w < count; ++w) {
            std::vector<char> old(size_t(writes[w].size));
            if (!inner->readData(old.data(), 0, writes[w].byteLocation, writes[w].size)) continue;
            size_t first = 0, last = old.size();
            while (first < last && old[first] == writes[w].source[first]) ++first;
            while (last > first && old[last - 1] == writes[w].source[last - 1]) --last;
            if (first < last) {
                // The deletion's jobs change their nodes on several threads at once.
                std::lock_guard<std::mutex> lock(changedMutex);
                changed.push_back({uint64_t(writes[w].byteLocation) + first, last - first});
            }
        }
        return inner->saveChange(writes, count);
    }
    bool declares(const Span& bytes) const {
        return std::any_of(declared.begin(), declared.end(), [&](const Span& d) {
            return bytes.offset >= d.offset && bytes.offset + bytes.length <= d.offset + d.length;
        });
    }

    std::vector<Span> declared;
    std::mutex changedMutex;
    std::vector<Span> changed;  // read once the call has returned
};

TEST(DeletionScope, Version17DeclaresEveryByteItChangesAndNoDataOfNodesWhoseRecordsStay) {
    enum Shape { NONE, ALL, TAIL, HEAD, ALTERNATE, RANDOM, SHAPES };
    std::mt19937 random(50);
    for (int trial = 0; trial < 4; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        TempFile temp("scope.ktr", LoadFixtures::balancedTree(17, BOX, 3, 40, false).bytes());
        auto map = std::make_shared<FileMemoryMap>();
        testing::internal::CaptureStdout();
        map->openFile(temp.widePath(), true, 0);
        auto spy = std::make_shared<ScopeSpy>(map);
        KTR ktr(spy);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ktr.isLoaded()) << ktr.getError();
        const uint64_t table = ktr.getHeader()->getHeaderLength() + uint64_t(ktr.getHeader()->getNodeCount()) * 14;

        // Each node a shape of its own; a node whose selected points are
        // its last records (or that has none) writes its record alone.
        size_t movingNodes = 0;
        std::vector<long long> kept;
        for (long long n = 0; n < ktr.getHeader()->getNodeCount(); ++n) {
            auto* node = static_cast<KTRNode*>(ktr.getNode(n));
            const int count = node->getPointCount();
            const Shape shape = Shape(random() % SHAPES);
            std::vector<bool> bits(size_t(count), false);
            for (int i = 0; i < count; ++i) {
                switch (shape) {
                    case NONE: break;
                    case ALL: bits[size_t(i)] = true; break;
                    case TAIL: bits[size_t(i)] = i >= count / 2; break;
                    case HEAD: bits[size_t(i)] = i < count / 2; break;
                    case ALTERNATE: bits[size_t(i)] = i % 2 == 1; break;
                    default: bits[size_t(i)] = random() % 3 == 0; break;
                }
            }
            const auto firstSelected = std::find(bits.begin(), bits.end(), true);
            if (std::find(firstSelected, bits.end(), false) != bits.end()) ++movingNodes;
            kept.push_back(std::count(bits.begin(), bits.end(), false));
            if (shape != NONE) node->setSelectionBits(bits);
        }
        static_cast<KTRNode*>(ktr.getRootNode().get())->deleteSelectedPoints(/*keepPointIds=*/true);

        for (long long n = 0; n < ktr.getHeader()->getNodeCount(); ++n)
            EXPECT_EQ(ktr.getNode(n)->getPointCount(), kept[size_t(n)]) << "node " << n;
        ASSERT_FALSE(spy->changed.empty());
        for (const PointCloudFile::Span& bytes : spy->changed)
            EXPECT_TRUE(bytes.offset + bytes.length <= table || spy->declares(bytes))
                << "bytes " << bytes.offset << " + " << bytes.length << " changed outside the declared scope";
        // One range for each node that moves a record, and none for a node
        // whose records all stay.
        EXPECT_EQ(spy->declared.size(), movingNodes);

        // A restore only raises the counts in the records.
        spy->declared.clear();
        spy->changed.clear();
        static_cast<KTRNode*>(ktr.getRootNode().get())->restorePointCloud();
        EXPECT_FALSE(spy->changed.empty());
        for (const PointCloudFile::Span& bytes : spy->changed) EXPECT_LE(bytes.offset + bytes.length, table);
        EXPECT_TRUE(spy->declared.empty());
    }
}

}  // namespace
