// "Nimbrel Files" against the recording fake: the login (product 5) and the
// list run off the GUI thread, the list is parsed into cloud names, and the
// check boxes open and close cloud files by name.
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "CloudLogin.h"
#include "FakeEngine.h"
#include "ViewerModel.h"
#include "ViewerTestBase.h"

using ::testing::ElementsAre;
using Step = ViewerModel::CloudFilesStep;

namespace {

TEST(CloudFileList, KeepsEachPiecesNameUpToItsFirstCommaWhenItIsAKtrName) {
    const struct {
        const char* text;
        std::vector<std::string> names;
    } cases[] = {
        {"/bridge.ktr,2024-05-01T10:00:00.000Z,1048576,/Site B.KTR,2024-05-02T09:00:00.000Z,20,",
         {"bridge.ktr", "Site B.KTR"}},
        {"", {}},
        {"/", {}},
        {"/Mixed.kTr,d,1,", {"Mixed.kTr"}},
        // ".KTR" must end the name: inside a name it ends nothing.
        {"/scan.ktr.bak,d,1,/scan.ktrx,d,2,/notes.txt,d,3,", {}},
        {"/v1.ktr.final.KTR,d,1,", {"v1.ktr.final.KTR"}},
        // The name ends at the first ",": a date or size ending in ".ktr"
        // neither lengthens a name nor makes another file a KTR file.
        {"/b.ktr,2024-05-01T10:00:00.000Z.ktr,6,", {"b.ktr"}},
        {"/notes.txt,x.ktr,6,/c.ktr,d,7.KTR,", {"c.ktr"}},
        {"/a,b.ktr,d,1,", {}},
        {"/.ktr,d,1,", {".ktr"}},
        {"/caf\xc3\xa9.ktr,d,1,", {"caf\xc3\xa9.ktr"}},
        {"/cut.ktr", {"cut.ktr"}},  // a text cut after the name
    };
    for (const auto& c : cases) EXPECT_EQ(CloudLogin::ParseFileList(c.text), c.names) << c.text;
}

class ViewerCloudFilesTest : public ViewerTestBase {
protected:
    void EnterCredentials() {
        model.CommitUserName("ada@example.com");
        model.CommitPassword("pa55-w\xc3\xb6rd");
    }
    // Logs in with the fake answering code and the list.
    CloudLogin::Outcome LogIn(int code, const std::wstring& list) {
        fakeEngine.loginResult = code;
        fakeEngine.fileList = list;
        EXPECT_EQ(model.PressCloudFiles(), Step::LoggingIn);
        const std::optional<CloudLogin::Outcome> outcome = model.WaitForCloudLogin();
        EXPECT_TRUE(outcome.has_value());
        return outcome.value_or(CloudLogin::Outcome{});
    }
    // Waits as the frames do until the cloud file's load has been taken up.
    ViewerModel::OpenResult Opened() {
        const std::optional<ViewerModel::OpenResult> result = model.WaitForStream();
        EXPECT_TRUE(result.has_value());
        return result.value_or(ViewerModel::OpenResult{});
    }
};

TEST_F(ViewerCloudFilesTest, LogsInOnceAsTheViewerAndListsTheCloudFiles) {
    // Nothing entered: the button only shows the (empty) list.
    EXPECT_EQ(model.PressCloudFiles(), Step::ShowList);
    EXPECT_TRUE(fakeEngine.logins.empty());

    EnterCredentials();
    const CloudLogin::Outcome outcome = LogIn(0, L"/bridge.ktr,2024,10,/pier.KTR,2024,20,/readme.md,2024,1,");
    EXPECT_EQ(outcome.code, 0);
    EXPECT_THAT(outcome.names, ElementsAre("bridge.ktr", "pier.KTR"));
    EXPECT_THAT(model.cloudFileNames, ElementsAre("bridge.ktr", "pier.KTR"));
    ASSERT_EQ(fakeEngine.logins.size(), 1u);
    EXPECT_EQ(fakeEngine.logins[0].user, L"ada@example.com");
    EXPECT_EQ(fakeEngine.logins[0].password, L"pa55-w\u00f6rd");
    EXPECT_EQ(fakeEngine.logins[0].product, 5);
    EXPECT_THAT(fakeEngine.calls, ElementsAre("loginNimbrel", "listNimbrelFiles"));
    EXPECT_FALSE(model.credentialsChanged);

    // Pressed again without new credentials: no second login.
    EXPECT_EQ(model.PressCloudFiles(), Step::ShowList);
    EXPECT_EQ(fakeEngine.logins.size(), 1u);
    // Committing the shown mask is no new password.
    model.CommitPassword(ViewerModel::kPasswordMask);
    EXPECT_EQ(model.PressCloudFiles(), Step::ShowList);
}

TEST_F(ViewerCloudFilesTest, AFailedLoginListsNothingAndLogsInAgainAtTheNextPress) {
    EnterCredentials();
    LogIn(0, L"/old.ktr,d,1,");
    for (int code : {-1, 1, 2}) {
        fakeEngine = FakeEngine{};
        model.CommitPassword("other");
        const CloudLogin::Outcome outcome = LogIn(code, L"/new.ktr,d,1,");
        EXPECT_EQ(outcome.code, code);
        EXPECT_TRUE(outcome.names.empty()) << code;
        EXPECT_THAT(fakeEngine.calls, ElementsAre("loginNimbrel")) << code;
        EXPECT_TRUE(model.credentialsChanged) << code;
        // The earlier names stay in memory.
        EXPECT_THAT(model.cloudFileNames, ElementsAre("old.ktr")) << code;
    }
    EXPECT_EQ(LogIn(0, L"/new.ktr,d,1,").code, 0);
    EXPECT_THAT(model.cloudFileNames, ElementsAre("new.ktr"));
}

// A silent service never holds the window: the frames go on, a second press
// starts nothing, and the outcome arrives with a later frame.
TEST_F(ViewerCloudFilesTest, ASlowServiceNeverHoldsTheFrames) {
    std::promise<void> serviceAnswers;
    fakeEngine.networkGate = serviceAnswers.get_future().share();
    fakeEngine.fileList = L"/a.ktr,d,1,";
    EnterCredentials();
    ASSERT_EQ(model.PressCloudFiles(), Step::LoggingIn);
    EXPECT_TRUE(model.DrawEngineFrame(W, H));
    EXPECT_FALSE(model.FinishCloudLogin().has_value());
    EXPECT_EQ(model.PressCloudFiles(), Step::Busy);

    serviceAnswers.set_value();
    std::optional<CloudLogin::Outcome> outcome;
    // The worker records into the fake meanwhile: the test only polls.
    while (!(outcome = model.FinishCloudLogin())) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(outcome->code, 0);
    EXPECT_EQ(fakeEngine.logins.size(), 1u);
    EXPECT_FALSE(model.isLoginPending());
    EXPECT_FALSE(model.FinishCloudLogin().has_value());
}

TEST_F(ViewerCloudFilesTest, CheckBoxesOpenReplaceAndCloseCloudFilesByName) {
    model.cloudFileNames = {"bridge.ktr", "caf\xc3\xa9.ktr", "odd.ktr?v=2"};
    fakeEngine.pointCount = 1234;
    fakeEngine.box = {0, 0, 0, 3, 3, 3};
    fakeEngine.loadResult = 0;

    ASSERT_TRUE(model.ToggleCloudFile(0, true));
    ViewerModel::OpenResult result = Opened();
    EXPECT_EQ(result.fileName, "bridge.ktr");
    EXPECT_EQ(result.cloudId, 0);
    EXPECT_EQ(result.countText, "1234\n");
    EXPECT_EQ(model.cloudId, 0);
    EXPECT_EQ(fakeEngine.properties.back().id, 0);
    EXPECT_EQ(fakeEngine.positions.size(), 1u);
    EXPECT_FLOAT_EQ(model.camera().getRadius(), 6.0f);

    // A second box replaces the open cloud; the name never shows a query.
    fakeEngine.loadResult = 3;
    ASSERT_TRUE(model.ToggleCloudFile(2, true));
    EXPECT_THAT(fakeEngine.closedIds, ElementsAre(0));
    result = Opened();
    EXPECT_EQ(result.fileName, "odd.ktr");
    EXPECT_EQ(model.cloudId, 3);

    // Unchecking the open cloud's box closes it and opens nothing.
    ASSERT_TRUE(model.ToggleCloudFile(2, false));
    EXPECT_THAT(fakeEngine.closedIds, ElementsAre(0, 3));
    EXPECT_EQ(model.cloudId, -1);
    EXPECT_FALSE(model.isStreamPending());

    ASSERT_TRUE(model.ToggleCloudFile(1, true));
    Opened();
    EXPECT_THAT(fakeEngine.cloudFiles, ElementsAre(L"bridge.ktr", L"odd.ktr?v=2", L"caf\u00e9.ktr"));
    EXPECT_TRUE(fakeEngine.loadedPaths.empty());
    EXPECT_TRUE(fakeEngine.streamedUrls.empty());
}

TEST_F(ViewerCloudFilesTest, AFailedOpenLeavesNoCloudAndABusyLoaderRefusesTheBox) {
    model.cloudFileNames = {"gone.ktr", "b.ktr"};
    fakeEngine.loadResult = -1;
    ASSERT_TRUE(model.ToggleCloudFile(0, true));
    const ViewerModel::OpenResult result = Opened();
    EXPECT_TRUE(result.loaded);
    EXPECT_EQ(result.cloudId, -1);
    EXPECT_EQ(result.fileName, "gone.ktr");
    EXPECT_EQ(result.countText, "0\n");
    EXPECT_EQ(model.cloudId, -1);

    std::promise<void> serverAnswers;
    fakeEngine.networkGate = serverAnswers.get_future().share();
    fakeEngine.loadResult = 5;
    ASSERT_TRUE(model.ToggleCloudFile(0, true));
    EXPECT_FALSE(model.ToggleCloudFile(1, true));
    EXPECT_FALSE(model.ToggleCloudFile(0, false));
    serverAnswers.set_value();
    Opened();
    EXPECT_EQ(model.cloudId, 5);
    EXPECT_THAT(fakeEngine.cloudFiles, ElementsAre(L"gone.ktr", L"gone.ktr"));
    EXPECT_FALSE(model.StartCloudFile(2));  // no such file
}

}  // namespace
