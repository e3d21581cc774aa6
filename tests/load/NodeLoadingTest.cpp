#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "FerroxEngine.h"
#include "core/EnginePools.h"
#include "support/CacheRecorder.h"
#include "support/LoadFixtures.h"
#include "support/PoolBlocker.h"
#include "support/TempFile.h"
#include "tree/KTRNode.h"

namespace {

const double kBox[6] = {0, 0, 0, 40, 20, 20};
constexpr int kNodes = 7;  // three levels

// A three-level cloud with a point-less root, four points in every other
// node, and a recording cache callback; every node is large enough on screen
// from the camera that looks at it.
class CameraLoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        CacheRecorder::install();
        CacheRecorder::clear();
    }
    void TearDown() override {
        for (int id : ids) closePointCloud(id);
        LoadFixtures::drainPools();
        CacheRecorder::clear();
    }
    int open(const KtrFixtureWriter& w) {
        files.push_back(std::make_unique<TempFile>("cloud.ktr", w.bytes()));
        const int id = loadPointCloudFile(files.back()->widePath().c_str());
        EXPECT_GE(id, 0);
        LoadFixtures::setDetail(id, 100);
        ids.push_back(id);
        return id;
    }
    int openTree() { return open(LoadFixtures::balancedTree(17, kBox, 3, 4, true)); }
    static void look(int window, bool atCloud, bool wait = true, int viewSize = 1000) {
        const LoadFixtures::Camera c =
            LoadFixtures::lookAt({20, -40, 10}, atCloud ? glm::dvec3(20, 10, 10) : glm::dvec3(20, -100, 10));
        setCamera(window, c.view, c.projection, c.eye, viewSize, wait, 60);
    }
    static std::vector<unsigned long long> indicesOf(bool loaded) {
        std::vector<unsigned long long> out;
        for (const auto& e : CacheRecorder::events())
            if (e.loaded == loaded) out.push_back(e.nodeIndex);
        std::sort(out.begin(), out.end());
        return out;
    }
    static int countEvents(bool loaded) {
        const auto events = CacheRecorder::events();
        return static_cast<int>(
            std::count_if(events.begin(), events.end(), [loaded](const auto& e) { return e.loaded == loaded; }));
    }
    static bool holdsData(int id, int index) {
        return LoadFixtures::node(id, index)->getGPUBatch(0).holdsData();
    }

    std::vector<std::unique_ptr<TempFile>> files;
    std::vector<int> ids;
};

TEST_F(CameraLoadTest, PointlessRootIsLoadedOnceWithCountZero) {
    const int id = openTree();
    registerCacheCallback(nullptr);  // ignored: the recorder stays registered
    look(0, true);
    look(0, true);
    const auto events = CacheRecorder::events();
    ASSERT_EQ(events.size(), size_t(kNodes));
    int rootEvents = 0;
    for (const auto& e : events) {
        EXPECT_TRUE(e.loaded);
        if (e.nodeIndex != 0) continue;
        ++rootEvents;
        EXPECT_EQ(e.pointCount, 0);
        EXPECT_FALSE(e.nullData);  // a 0-byte buffer still counts as loaded
    }
    EXPECT_EQ(rootEvents, 1);
    EXPECT_TRUE(holdsData(id, 0));
    EXPECT_TRUE(LoadFixtures::node(id, 0)->getGPUBatch(0).ready.load());
}

// A batch is the largest part of a node: a tree has one only for the nodes
// that a camera has shown, never for the millions that no camera reached.
TEST_F(CameraLoadTest, BatchesAreMadeOnlyForNodesThatAreShown) {
    const int id = openTree();
    const auto batches = [id] {
        int n = 0;
        for (int i = 0; i < kNodes; ++i) n += LoadFixtures::node(id, i)->existingBatch() != nullptr;
        return n;
    };
    EXPECT_EQ(batches(), 0);
    look(0, false);
    EXPECT_EQ(batches(), 0);
    look(0, true, true, 1);  // the root and the point-less root's children only
    EXPECT_EQ(batches(), 3);
    look(0, true);
    EXPECT_EQ(batches(), kNodes);
    for (int i = 0; i < kNodes; ++i) EXPECT_TRUE(holdsData(id, i)) << i;
}

TEST_F(CameraLoadTest, VerticesAreRelativeToTheNodeMinimumWithSelectionMarked) {
    const int id = openTree();
    KTRNode* upper = LoadFixtures::node(id, 4);  // root -> upper half [20, 40] x ...
    upper->setSelectionBits({true, false, true, false});
    look(0, true);
    const auto events = CacheRecorder::events();
    const auto it = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.nodeIndex == 4; });
    ASSERT_NE(it, events.end());
    ASSERT_EQ(it->pointCount, 4);
    ASSERT_EQ(it->vertices.size(), size_t(80));
    EXPECT_EQ(it->min[0], 20.0);
    EXPECT_EQ(it->min[1], 0.0);
    for (int i = 0; i < 4; ++i) {
        const unsigned char* v = it->vertices.data() + 20 * i;
        float x;
        std::memcpy(&x, v, 4);
        EXPECT_NEAR(x, 20.0 * (i + 0.5) / 4, 1e-3) << i;  // the node's x side is 20
        EXPECT_EQ(v[12], 4);                              // red: the node index
        EXPECT_EQ(v[13], 7);
        EXPECT_EQ(v[14], 9);
        EXPECT_EQ(v[15], 200);
        EXPECT_EQ(v[16], 2);
        EXPECT_EQ(v[17], i % 2 == 0 ? 1 : 0) << i;
    }
}

TEST_F(CameraLoadTest, NodeKeepsItsDataUntilEveryWindowDropsIt) {
    const int id = openTree();
    look(0, true);
    look(1, true);
    EXPECT_EQ(countEvents(true), kNodes);
    EXPECT_EQ(LoadFixtures::nodesVisibleIn(id, 1).size(), size_t(kNodes));

    look(1, false);
    EXPECT_TRUE(LoadFixtures::nodesVisibleIn(id, 1).empty());
    EXPECT_EQ(LoadFixtures::nodesVisibleIn(id, 0).size(), size_t(kNodes));
    EXPECT_EQ(countEvents(false), 0);

    look(0, false);
    EXPECT_TRUE(LoadFixtures::nodesVisibleIn(id, 0).empty());
    EXPECT_EQ(countEvents(false), kNodes);
    for (int i = 0; i < kNodes; ++i) EXPECT_FALSE(holdsData(id, i)) << i;
}

// Pre-order indices: 0 root; 1 lower half with 2, 3 below; 4 upper half
// with 5, 6 below. A view size of 0 fails every size test, which only the
// point-less root's children skip.
TEST_F(CameraLoadTest, SizeTestCutsSubtreesAndDroppedSubtreesUnload) {
    const int id = openTree();
    look(0, true, true, 0);
    EXPECT_EQ(LoadFixtures::nodesVisibleIn(id, 0), (std::vector<long long>{0, 1, 4}));
    EXPECT_EQ(indicesOf(true), (std::vector<unsigned long long>{0, 1, 4}));
    look(0, true);
    EXPECT_EQ(LoadFixtures::nodesVisibleIn(id, 0).size(), size_t(kNodes));
    EXPECT_EQ(countEvents(true), kNodes);
    look(0, true, true, 0);
    EXPECT_EQ(LoadFixtures::nodesVisibleIn(id, 0), (std::vector<long long>{0, 1, 4}));
    EXPECT_EQ(indicesOf(false), (std::vector<unsigned long long>{2, 3, 5, 6}));
}

// A still camera finds everything loaded and walks no subtree breadth-first;
// data lost after that must still be found again by the next job, also
// below nodes with a single child. Heap nodes 1 to 6 in pre-order: 0 root;
// 1 with 2, 3 below; 4 with only 5 below.
TEST_F(CameraLoadTest, SubtreeUnloadedUnderAStillCameraIsLoadedAgain) {
    auto onePoint = [](KtrFixtureWriter::Node& n, int, const double*) { n.points.resize(1); };
    const int id = open(LoadFixtures::completeTree(17, kBox, 6, onePoint));
    look(0, true);
    look(0, true);
    ASSERT_EQ(countEvents(true), 6);
    LoadFixtures::node(id, 4)->unload(true);
    ASSERT_EQ(indicesOf(false), (std::vector<unsigned long long>{4, 5}));
    look(0, true);
    EXPECT_EQ(countEvents(true), 8);
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(holdsData(id, i)) << i;
    EXPECT_EQ(LoadFixtures::nodesVisibleIn(id, 0).size(), size_t(6));
}

TEST_F(CameraLoadTest, UnloadReportsEachLoadedNodeOnceAndClearsEveryMask) {
    const int id = openTree();
    look(0, true);
    look(2, true);
    CacheRecorder::clear();
    KTRNode* root = LoadFixtures::node(id, 0);
    root->unload(true);
    root->unload(true);
    const auto events = CacheRecorder::events();
    ASSERT_EQ(events.size(), size_t(kNodes));
    for (const auto& e : events) {
        EXPECT_FALSE(e.loaded);
        EXPECT_TRUE(e.nullData);
    }
    for (int i = 0; i < kNodes; ++i) {
        EXPECT_FALSE(LoadFixtures::node(id, i)->isVisibleAnyWindows()) << i;
        EXPECT_FALSE(holdsData(id, i)) << i;
        EXPECT_FALSE(LoadFixtures::node(id, i)->getGPUBatch(0).ready.load()) << i;
    }
}

TEST_F(CameraLoadTest, UnregisterWindowClearsItsBitAndDropsItsWaitingLoads) {
    const int id = openTree();
    {
        PoolBlocker blocker(PointNodes::diskPool);
        look(0, true, false);
        look(1, true, false);
        cachePool.WaitAll();
        look(0, true, false);  // the same loads again: they replace the waiting ones
        cachePool.WaitAll();
        // One waiting load per node and window; the point-less root was
        // loaded at once, with nothing to read.
        EXPECT_EQ(PointNodes::diskPool.getPendingCount(), blocker.blockingJobs() + 2 * (kNodes - 1));
        unregisterWindow(1);
        EXPECT_EQ(PointNodes::diskPool.getPendingCount(), blocker.blockingJobs() + kNodes - 1);
        EXPECT_TRUE(LoadFixtures::nodesVisibleIn(id, 1).empty());
        EXPECT_EQ(LoadFixtures::nodesVisibleIn(id, 0).size(), size_t(kNodes));
    }
    EXPECT_EQ(countEvents(true), kNodes);
    look(1, true);
    unregisterWindow(1);
    EXPECT_TRUE(LoadFixtures::nodesVisibleIn(id, 1).empty());
    EXPECT_EQ(countEvents(false), 0);  // loaded data stays
    // Node 0 of two clouds: distinct, non-zero keys for every window.
    const int other = openTree();
    const KTRNode* a = LoadFixtures::node(id, 0);
    const KTRNode* b = LoadFixtures::node(other, 0);
    for (int w = 0; w < 8; ++w) {
        EXPECT_NE(a->loadJobKey(w), 0u);
        EXPECT_NE(a->loadJobKey(w), b->loadJobKey(w));
        if (w > 0) EXPECT_NE(a->loadJobKey(w), a->loadJobKey(w - 1));
    }
}

TEST_F(CameraLoadTest, FailedReadIsNotALoadAndIsQueuedAgain) {
    KtrFixtureWriter w = LoadFixtures::balancedTree(18, kBox, 3, 4, true);
    // Long enough for four records, but its first delta never ends.
    w.node(3).rawData = std::vector<uint8_t>(16, 0xFF);
    const int id = open(w);
    look(0, true);
    EXPECT_EQ(countEvents(true), kNodes - 1);
    for (const auto& e : CacheRecorder::events()) EXPECT_NE(e.nodeIndex, 3u);
    EXPECT_FALSE(holdsData(id, 3));
    EXPECT_FALSE(LoadFixtures::node(id, 3)->getGPUBatch(0).ready.load());
    PoolBlocker blocker(PointNodes::diskPool);
    look(0, true, false);
    cachePool.WaitAll();
    EXPECT_EQ(PointNodes::diskPool.getPendingCount(), blocker.blockingJobs() + 1);
}

TEST_F(CameraLoadTest, Version18NodeSkipsDeletedRecords) {
    KtrFixtureWriter w(18);
    const double box[6] = {0, 0, 0, 10, 10, 10};
    std::copy(box, box + 6, w.header().bounds);
    std::vector<KtrFixtureWriter::Point> points;
    for (int i = 0; i < 10; ++i) {
        KtrFixtureWriter::Point p;
        p.x = p.y = p.z = 0.9 * i;
        p.r = static_cast<uint8_t>(8 * i);
        p.deleted = (i == 3 || i == 7);
        points.push_back(p);
    }
    w.addNode(KtrFixtureWriter::SPLIT_X, points, 17, 1);
    w.node(0).pointCount = 8;
    open(w);
    look(0, true);
    const auto events = CacheRecorder::events();
    ASSERT_EQ(events.size(), size_t(1));
    ASSERT_EQ(events[0].pointCount, 8);
    int k = 0;
    for (int i = 0; i < 10; ++i) {
        if (i == 3 || i == 7) continue;
        const unsigned char* v = events[0].vertices.data() + 20 * k++;
        float x;
        std::memcpy(&x, v, 4);
        EXPECT_NEAR(x, 0.9 * i, 1e-3) << i;
        EXPECT_EQ(v[12], (8 * i) >> 3 << 3) << i;
    }
}

TEST_F(CameraLoadTest, IsNodeInFrustumAnswersForKnownNodesOnly) {
    const int id = openTree();
    const LoadFixtures::Camera at = LoadFixtures::lookAt({20, -40, 10}, {20, 10, 10});
    const LoadFixtures::Camera away = LoadFixtures::lookAt({20, -40, 10}, {20, -100, 10});
    struct Case {
        int id, node;
        const LoadFixtures::Camera* camera;
        bool inside;
    };
    const Case cases[] = {{id, 0, &at, true},       {id, 6, &at, true},      {id, 0, &away, false},
                          {id + 50, 0, &at, false}, {id, kNodes, &at, false}, {id, -1, &at, false}};
    for (const Case& c : cases)
        EXPECT_EQ(isNodeInFrustum(c.id, c.node, c.camera->view, c.camera->projection), c.inside)
            << c.id << " " << c.node;
}

}  // namespace
