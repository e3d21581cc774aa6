// Opening KXM voxel models made by the test's own writer: colours read and
// averaged, hostile models refused, per-window visibility and instances.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FerroxEngine.h"
#include "core/FileMemoryMap.h"
#include "settings/ClipBox.h"
#include "support/KxmFixtureWriter.h"
#include "support/TempFile.h"
#include "tree/KTR.h"
#include "tree/KXMNode.h"

namespace {

struct OpenModel {
    TempFile temp;
    std::shared_ptr<FileMemoryMap> file = std::make_shared<FileMemoryMap>();
    std::unique_ptr<KTR> ktr;

    explicit OpenModel(const KxmFixtureWriter& writer) : temp("model.kxm", writer.bytes()) {
        testing::internal::CaptureStdout();
        file->openFile(temp.widePath(), false, static_cast<long long>(writer.bytes().size()));
        ktr = std::make_unique<KTR>(file);
        testing::internal::GetCapturedStdout();
    }
    KXMNode& model() { return *dynamic_cast<KXMNode*>(ktr->getRootNode().get()); }
};

// Root over x 0..100 (y, z 0..1) halved on x into two leaves: x 0..50
// (red) and x 50..100 (green).
KxmFixtureWriter twoLeaves() {
    KxmFixtureWriter w;
    w.header().bounds[3] = 100;
    w.addNode(true, true);
    w.addLeaf({200, 0, 0x35});
    w.addLeaf({0, 100, 0xA1});
    return w;
}

// Six planes (a, b, c, d; inside where ax + by + cz + d >= 0) that keep
// x <= xMax when xMax is finite and x >= xMin when xMin is, and leave y and
// z open.
std::vector<double> slab(double xMin, double xMax) {
    return {1, 0, 0, -xMin, -1, 0, 0, xMax, 0, 1, 0, 1e6, 0, -1, 0, 1e6, 0, 0, 1, 1e6, 0, 0, -1, 1e6};
}

// A pass in which every node within the planes passes the size test.
void pass(KXMNode& model, int window, std::vector<double> planes) {
    glm::dvec4 eye(50, 0.5, 0.5, 1);
    ClipBox clip;
    model.checkVisibility(window, planes.data(), eye, 1000000, 100, 0.5f, clip, true, false);
}

struct Instance {
    float centre[3], half[3];
    uint8_t rgbi[4];
};

std::vector<Instance> instancesOf(KXMNode& model, int window) {
    GPUBatch& batch = model.getGPUBatch(window);
    std::lock_guard<std::mutex> lock(batch.mutex);
    std::vector<Instance> out(size_t(batch.byteSize / 32));
    for (size_t i = 0; i < out.size(); ++i) {
        std::memcpy(&out[i], batch.data + 32 * i, 24);
        std::memcpy(out[i].rgbi, batch.data + 32 * i + 24, 4);
    }
    return out;
}

TEST(KXMNodeTest, ReadsColoursAndAveragesInnerNodes) {
    // root -> (inner with only child 1 -> leaf A), leaf B
    OpenModel open(KxmFixtureWriter::oneSided(4));
    ASSERT_TRUE(open.ktr->isLoaded()) << open.ktr->getError();
    KXMNode& m = open.model();
    ASSERT_EQ(open.ktr->getNodeList().size(), 1u);
    EXPECT_EQ(m.getNodeCountOfModel(), 4);
    EXPECT_EQ(TOTAL_NODES, 4);
    EXPECT_EQ(m.childOf(0, 0), 1);
    EXPECT_EQ(m.childOf(0, 1), 3);
    EXPECT_EQ(m.childOf(1, 0), 0);
    EXPECT_EQ(m.childOf(1, 1), 2);
    // The one-child node copies its child; the root halves the sums per
    // channel: R, G, blue nibble, intensity nibble.
    EXPECT_EQ(std::vector<int>(m.colourOf(1), m.colourOf(1) + 3), (std::vector<int>{10, 20, 0x3C}));
    EXPECT_EQ(std::vector<int>(m.colourOf(0), m.colourOf(0) + 3), (std::vector<int>{20, 30, 0x58}));
    long long total = 0;
    m.getTotalPointCount(&total);
    EXPECT_EQ(total, 4);
}

TEST(KXMNodeTest, ModelsWithoutColoursOrWithOneLeafKeepTheNeutralColour) {
    KxmFixtureWriter single;
    single.addLeaf({1, 2, 3});  // 3 colour bytes: fewer than 4, not read
    KxmFixtureWriter plain = twoLeaves();
    plain.setColoured(false);
    for (const KxmFixtureWriter* w : {&single, &plain}) {
        OpenModel open(*w);
        ASSERT_TRUE(open.ktr->isLoaded()) << open.ktr->getError();
        const uint8_t* c = open.model().colourOf(0);
        EXPECT_EQ(c[0], 0x88);
        EXPECT_EQ(c[1], 0x88);
        EXPECT_EQ(c[2], 0x88);
    }
}

TEST(KXMNodeTest, HostileModelsAreRefused) {
    struct Case {
        const char* name;
        std::function<std::vector<uint8_t>()> bytes;
    };
    auto chain = [](int depth) {
        KxmFixtureWriter w;
        for (int i = 0; i < depth; ++i) w.addNode(true, false);
        w.addLeaf();
        return w;
    };
    const std::vector<Case> cases = {
        {"node count above the stream",
         [] {
             KxmFixtureWriter w = twoLeaves();
             w.header().nodeCount = 5;
             return w.bytes();
         }},
        {"node count beyond the structure bytes",
         [] {
             KxmFixtureWriter w = twoLeaves();
             w.header().nodeCount = 1000000;
             return w.bytes();
         }},
        {"stream describes more nodes",
         [] {
             KxmFixtureWriter w = twoLeaves();
             w.header().nodeCount = 2;
             return w.bytes();
         }},
        {"stream past the file",
         [] {
             std::vector<uint8_t> b = twoLeaves().bytes();
             b.resize(b.size() - 4);
             return b;
         }},
        {"300-deep chain", [&] { return chain(300).bytes(); }},
        {"short colours",
         [] {
             KxmFixtureWriter w = twoLeaves();
             std::vector<uint8_t> b = w.bytes();
             b.resize(b.size() - 1);
             const uint64_t length = b.size();
             std::memcpy(b.data() + 84, &length, 8);
             return b;
         }},
        {"reserved below 124",
         [] {
             KxmFixtureWriter w = twoLeaves();
             w.header().reserved = 100;
             return w.bytes();
         }},
        {"reserved at 2^32",
         [] {
             KxmFixtureWriter w = twoLeaves();
             w.header().reserved = uint64_t(1) << 32;
             return w.bytes();
         }},
        {"reserved at 2^32 plus the real length",
         [] {
             KxmFixtureWriter w = twoLeaves();
             w.header().reserved = (uint64_t(1) << 32) + w.bytes().size();
             return w.bytes();
         }},
    };
    for (const Case& c : cases) {
        TempFile file("hostile.kxm", c.bytes());
        int id = 0;
        const std::string printed = [&] {
            testing::internal::CaptureStdout();
            id = loadPointCloudFile(file.widePath().c_str());
            return testing::internal::GetCapturedStdout();
        }();
        EXPECT_EQ(id, -1) << c.name;
        EXPECT_NE(printed.find("Cannot open point cloud: "), std::string::npos) << c.name;
        if (id >= 0) closePointCloud(id);
    }
    // The deepest chain a model may hold opens.
    TempFile deepest("deep.kxm", chain(256).bytes());
    testing::internal::CaptureStdout();
    const int id = loadPointCloudFile(deepest.widePath().c_str());
    EXPECT_GE(id, 0);
    closePointCloud(id);
    testing::internal::GetCapturedStdout();
}

TEST(KXMNodeTest, ThroughTheCInterfaceAModelReportsItsNodesAndImage) {
    KxmFixtureWriter a = twoLeaves();
    KxmFixtureWriter b;
    b.addLeaf();
    TempFile fileA("a.kxm", a.bytes()), fileB("b.kxm", b.bytes());
    testing::internal::CaptureStdout();
    const int idA = loadPointCloudFile(fileA.widePath().c_str());
    const int idB = loadPointCloudFile(fileB.widePath().c_str());
    testing::internal::GetCapturedStdout();
    ASSERT_GE(idA, 0);
    ASSERT_GE(idB, 0);
    EXPECT_EQ(getPointCount(idA), 3);
    EXPECT_EQ(getPointCount(idB), 1);
    EXPECT_EQ(getVersion(idA), 90);
    const long long length = getReserved(idA);
    ASSERT_EQ(length, static_cast<long long>(a.bytes().size()));
    std::vector<char> image(size_t(length) + 8, 0x5A);
    getTreeStructure(idA, image.data());
    EXPECT_EQ(std::vector<uint8_t>(image.begin(), image.begin() + length), a.bytes());
    EXPECT_EQ(image[size_t(length)], 0x5A);  // nothing past the image
    testing::internal::CaptureStdout();
    closePointCloud(idA);
    closePointCloud(idB);
    testing::internal::GetCapturedStdout();
}

TEST(KXMNodeTest, InstancesFollowTheDrawnSetNotOnlyItsCount) {
    OpenModel open(twoLeaves());
    ASSERT_TRUE(open.ktr->isLoaded());
    KXMNode& m = open.model();
    const double inf = 1e300;

    // x <= 0 keeps the root (radius 50) and the lower leaf (radius 25)
    // within twice their radius; the upper leaf lies beyond.
    pass(m, 0, slab(-inf, 0));
    std::vector<Instance> drawn = instancesOf(m, 0);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_FLOAT_EQ(drawn[0].centre[0], 25.0f);
    EXPECT_FLOAT_EQ(drawn[0].half[0], 25.0f);
    EXPECT_FLOAT_EQ(drawn[0].half[1], 0.5f);
    EXPECT_EQ(drawn[0].rgbi[0], 200);
    EXPECT_EQ(drawn[0].rgbi[2], 0x30);  // blue's nibble
    EXPECT_EQ(drawn[0].rgbi[3], 0x50);  // intensity's nibble, shifted up

    // The same set again builds nothing: the batch stays as uploaded.
    m.getGPUBatch(0).ready.store(false);
    pass(m, 0, slab(-inf, 0));
    EXPECT_FALSE(m.getGPUBatch(0).ready.load());

    // A pan to the other leaf: the same count, another voxel.
    pass(m, 0, slab(100, inf));
    drawn = instancesOf(m, 0);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_FLOAT_EQ(drawn[0].centre[0], 75.0f);
    EXPECT_EQ(drawn[0].rgbi[1], 100);

    // Both leaves, drawn by a second window independently of the first.
    m.getGPUBatch(0).ready.store(false);
    pass(m, 3, slab(-inf, inf));
    EXPECT_EQ(instancesOf(m, 3).size(), 2u);
    EXPECT_EQ(instancesOf(m, 0).size(), 1u);
}

TEST(KXMNodeTest, AModelOutsideTheFrustumDrawsNothingAndFreesItsInstances) {
    OpenModel open(twoLeaves());
    KXMNode& m = open.model();
    pass(m, 0, slab(-1e300, 1e300));
    ASSERT_TRUE(m.isVisible(0));
    m.getGPUBatch(0).ready.store(false);  // as the renderer leaves it
    pass(m, 0, slab(500, 1e300));
    EXPECT_FALSE(m.isVisible(0));
    EXPECT_FALSE(m.isVisibleAnyWindows());
    EXPECT_FALSE(m.getGPUBatch(0).holdsData());
}

TEST(KXMNodeTest, WindowsOutsideZeroToSevenGetNothing) {
    OpenModel open(twoLeaves());
    KXMNode& m = open.model();
    for (int window : {-1, 8, 9, 1000}) {
        pass(m, window, slab(-1e300, 1e300));
        EXPECT_FALSE(m.isVisible(window)) << window;
        GPUBatch& batch = m.getGPUBatch(window);
        EXPECT_EQ(&batch, &m.getGPUBatch(-5));
        EXPECT_FALSE(batch.holdsData());
    }
    EXPECT_FALSE(m.isVisibleAnyWindows());
}

}  // namespace
