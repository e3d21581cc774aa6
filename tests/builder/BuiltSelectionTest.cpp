// Selections on files the builder wrote (both versions, several levels of
// nodes with per-node coordinate widths), compared point by point with the
// shape tested on the decoded points.
#include <gtest/gtest.h>

#include <string>

#include "BuiltCloud.h"
#include "FerroxEngine.h"
#include "support/SelectionProbe.h"
#include "support/SyntheticCloud.h"

namespace {

// The parameter is the file version, 17 or 18. TearDown swallows reset()'s printing, so each
// instantiation starts from a reset engine.
class BuiltSelection : public testing::TestWithParam<int> {
protected:
    void TearDown() override {
        testing::internal::CaptureStdout();
        reset();
        testing::internal::GetCapturedStdout();
    }
};

TEST_P(BuiltSelection, SphereBoxAndInvertMatchThePoints) {
    const SyntheticCloud cloud(SyntheticCloud::Kind::Buildings, 150000, 200.0, 3);
    FedPoints fed;
    fed.xyz.resize(size_t(cloud.count()) * 3);
    fed.attributes.resize(size_t(cloud.count()) * 5);
    cloud.generate(0, cloud.count(), fed.xyz.data(), fed.attributes.data());
    BuildSettings settings;
    settings.type = GetParam() == 18 ? 1 : 0;
    settings.cell = 0.01;
    const std::string path = BuiltCloud::tempPath("selected" + std::to_string(GetParam()) + ".ktr");
    // Build and load both print, so both sit between the capture calls.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(BuiltCloud::build(path, cloud.bounds(), fed, settings));
    const int id = loadPointCloudFile(BuiltCloud::wide(path).c_str());
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(id, 0);
    ASSERT_EQ(getVersion(id), GetParam());
    // At least seven nodes means the selection spans several levels rather than a single root.
    ASSERT_GE(getNodeCount(id), 7);

    const glm::dvec3 centre(80, 120, 10);
    const double sphere[4] = {centre.x, centre.y, centre.z, 45};
    // Four values: centre and radius 45. The reference uses <=, so points exactly on the surface
    // count as inside.
    selectPointsByVolume(sphere, 4, false, false);
    auto wrong = SelectionProbe::mismatches(id, [&](const ProbedPoint& p) {
        return glm::length(p.world - centre) <= sphere[3];
    });
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " points wrong after the sphere";
    const long long inSphere = getSelectedPointsCount();
    EXPECT_GT(inSphere, 0);

    invertSelectedPoints();
    // Inverting flips every point: if 1,000 of N lay in the sphere, N-1,000 are selected
    // afterwards.
    EXPECT_EQ(getSelectedPointsCount(), getPointCount(id) - inSphere);
    // Cleared so the box is checked alone, not combined with the inverted sphere.
    clearSelectedPoints();

    // The axes (2,1,0) and (-1,2,0) are perpendicular in the xy-plane, so this box is turned about
    // z. Its 15 values are passed as the shape.
    const auto box = SelectionProbe::box({120, 60, 15}, {glm::dvec3(2, 1, 0), glm::dvec3(-1, 2, 0), glm::dvec3(0, 0, 1)},
                                         {50, 30, 12});
    selectPointsByVolume(box.data(), 15, false, false);
    wrong = SelectionProbe::mismatches(id, [&](const ProbedPoint& p) { return SelectionProbe::inBox(box, p.world); });
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " points wrong after the box";
    EXPECT_GT(getSelectedPointsCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Versions, BuiltSelection, testing::Values(17, 18));

}  // namespace
