// "Stream" against the recording fake: the URL is opened with the cloud-file
// loader (never the streaming one) off the GUI thread, the previous cloud is
// closed first, the result is taken up by a later frame, and the file-name
// box never shows a query.
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "FakeEngine.h"
#include "ViewerModel.h"
#include "ViewerTestBase.h"

using ::testing::ElementsAre;

namespace {

class ViewerStreamTest : public ViewerTestBase {
protected:
    // Polls as the frames do until the stream's load has been taken up.
    ViewerModel::OpenResult Finish() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < until) {
            if (const std::optional<ViewerModel::OpenResult> result = model.FinishStream()) return *result;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ADD_FAILURE() << "the stream never finished";
        return {};
    }
};

TEST(StreamDisplayName, RunsFromTheLastSlashToThreeCharactersPastTheLastDot) {
    const struct {
        const char* url;
        const char* name;
    } cases[] = {
        {"https://example.com:443/data/site.ktr", "site.ktr"},
        {"http://127.0.0.1:8080/v2.0/site.ktr.bak", "site.ktr.bak"},
        {"http://127.0.0.1:8080/x", "x"},        // no dot after the last "/"
        {"http://example.com:80/scans/xyz", "xyz"},  // the host's dot is no extension
        {"site", "site"},
        // A signed URL's query never shows, whatever dots and slashes it has.
        {"https://store.example.com:443/b/scan.ktr?X-Sig=abc/def.ghi&t=1", "scan.ktr"},
        {"https://store.example.com:443/b/scan?token=a.b", "scan"},
    };
    for (const auto& c : cases) EXPECT_EQ(ViewerModel::StreamDisplayName(c.url), c.name) << c.url;
}

TEST_F(ViewerStreamTest, OpensTheUrlWithTheCloudFileLoaderAfterClosingTheCloud) {
    fakeEngine.loadResult = 2;
    model.OpenLocalFile("/d/a.ktr");
    fakeEngine = FakeEngine{};
    fakeEngine.loadResult = 0;
    fakeEngine.pointCount = 4321;
    fakeEngine.box = {0, 0, 0, 3, 3, 3};

    ASSERT_TRUE(model.StartStream("https://127.0.0.1:8443/content/eu/caf\xc3\xa9.ktr?X-Signature=1"));
    EXPECT_THAT(fakeEngine.closedIds, ElementsAre(2));
    EXPECT_EQ(model.cloudId, -1);
    const ViewerModel::OpenResult result = Finish();
    EXPECT_THAT(fakeEngine.cloudFiles,
                ElementsAre(L"https://127.0.0.1:8443/content/eu/caf\u00e9.ktr?X-Signature=1"));
    EXPECT_TRUE(fakeEngine.streamedUrls.empty());
    EXPECT_TRUE(fakeEngine.loadedPaths.empty());
    EXPECT_EQ(result.fileName, "caf\xc3\xa9.ktr");
    EXPECT_EQ(result.cloudId, 0);
    EXPECT_EQ(result.countText, "4321\n");
    EXPECT_EQ(model.cloudId, 0);
    ASSERT_EQ(fakeEngine.properties.size(), 1u);
    EXPECT_EQ(fakeEngine.properties[0].id, 0);
    EXPECT_EQ(fakeEngine.positions.size(), 1u);
    EXPECT_FLOAT_EQ(model.camera().getRadius(), 6.0f);
    // Taken up once.
    EXPECT_FALSE(model.FinishStream().has_value());
}

TEST_F(ViewerStreamTest, EmptyTextChangesNothingAndAFailedStreamLeavesNoCloud) {
    fakeEngine.loadResult = 1;
    model.OpenLocalFile("/d/a.ktr");
    fakeEngine = FakeEngine{};
    EXPECT_FALSE(model.StartStream(""));
    EXPECT_FALSE(model.FinishStream().has_value());
    EXPECT_TRUE(fakeEngine.calls.empty());
    EXPECT_EQ(model.cloudId, 1);

    fakeEngine.loadResult = -1;
    ASSERT_TRUE(model.StartStream("https://127.0.0.1:1/gone.ktr"));
    const std::optional<ViewerModel::OpenResult> waited = model.WaitForStream();
    ASSERT_TRUE(waited.has_value());
    const ViewerModel::OpenResult& result = *waited;
    EXPECT_EQ(result.cloudId, -1);
    EXPECT_EQ(result.fileName, "gone.ktr");
    EXPECT_EQ(result.countText, "0\n");
    EXPECT_EQ(model.cloudId, -1);
    EXPECT_TRUE(fakeEngine.positions.empty());
    EXPECT_FLOAT_EQ(model.camera().getRadius(), 10.0f);
}

// The window keeps drawing while the server is slow: the load runs off the
// GUI thread, the frames see nothing until it returns, and a second stream
// cannot start meanwhile.
TEST_F(ViewerStreamTest, ASlowServerNeverHoldsTheFrames) {
    std::promise<void> serverAnswers;
    fakeEngine.networkGate = serverAnswers.get_future().share();
    fakeEngine.loadResult = 4;
    ASSERT_TRUE(model.StartStream("https://127.0.0.1:8443/slow.ktr"));
    EXPECT_TRUE(model.isStreamPending());
    EXPECT_FALSE(model.FinishStream().has_value());
    EXPECT_TRUE(model.DrawEngineFrame(W, H));
    EXPECT_FALSE(model.StartStream("https://127.0.0.1:8443/other.ktr"));
    EXPECT_EQ(model.cloudId, -1);

    serverAnswers.set_value();
    const ViewerModel::OpenResult result = Finish();
    EXPECT_EQ(result.fileName, "slow.ktr");
    EXPECT_EQ(model.cloudId, 4);
    EXPECT_THAT(fakeEngine.cloudFiles, ElementsAre(L"https://127.0.0.1:8443/slow.ktr"));
    EXPECT_FALSE(model.isStreamPending());
}

}  // namespace
