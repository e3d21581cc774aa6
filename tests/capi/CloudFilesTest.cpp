// The user's files on the cloud service through the C interface: list,
// signed links, e-mail and deletion, against the HTTPS imitation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FerroxEngine.h"
#include "net/S3Utils.h"
#include "support/CloudServiceImitation.h"

namespace {

using Imitation = CloudServiceImitation;

class CloudFiles : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(service.connectLoggedIn(), 0); }
    Imitation service;
};

TEST_F(CloudFiles, ListGivesThreeFieldRecordsFromOneRequest) {
    EXPECT_EQ(std::wstring(listNimbrelFiles()),
              L"/bridge.ktr,2024-05-01T10:00:00.000Z,1048576,/pier.ktr,2024-05-02T08:30:00.000Z,900,");
    const auto lists = service.requests("/ListFiles/");
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].target, "/ListFiles/");
    EXPECT_EQ(Imitation::header(lists[0], "Authorization"), std::string("Bearer ") + Imitation::TOKEN);
}

TEST_F(CloudFiles, ListRepliesOfEveryShape) {
    struct Case {
        std::string value;  // the "value" text of the list reply
        std::wstring list;
    };
    const std::vector<Case> cases = {
        {R"({"Contents":[{"Key":"eu/abc/bridge.ktr","LastModified":"2024-05-01T10:00:00.000Z","Size":1048576}]})",
         L"/bridge.ktr,2024-05-01T10:00:00.000Z,1048576,"},
        // Numbers and strings as they come; a missing member reads null; a
        // key without an inner '/' still makes a record that begins with '/'.
        {R"({"Contents":[{"Key":"bare.ktr","LastModified":17,"Size":"9"},{"Key":"/top.ktr"}]})",
         L"/bare.ktr,17,9,/top.ktr,null,null,"},
        {"{\"Contents\":[{\"Key\":\"eu/abc/Br\xC3\xBC" "cke.ktr\",\"LastModified\":\"d\",\"Size\":1}]}",
         L"/Br\u00FCcke.ktr,d,1,"},
        // Not valid UTF-8, not an array, an element not an object, not JSON.
        {"{\"Contents\":[{\"Key\":\"eu/abc/\xC3(.ktr\",\"LastModified\":\"d\",\"Size\":1}]}", L""},
        {R"({"Contents":{"Key":"eu/abc/a.ktr"}})", L""},
        {R"({"Contents":[{"Key":"eu/abc/a.ktr"},7]})", L""},
        {"not json", L""},
    };
    for (const Case& c : cases) {
        service.queueReplies("/ListFiles/", {Imitation::value(c.value)});
        EXPECT_EQ(S3Utils::listFiles(), c.list) << c.value;
    }
}

TEST_F(CloudFiles, EmptyListIsAskedTenTimesOnlyWhileTheAccountStoresSomething) {
    service.setFiles({});
    EXPECT_EQ(std::wstring(listNimbrelFiles()), L"");
    EXPECT_EQ(service.count("/ListFiles/"), 10u);

    Imitation::logOut();
    service.connectEngine();
    service.setAccountData(0, 100, 1);
    ASSERT_EQ(service.logIn(), 0);
    service.clearRequests();
    EXPECT_EQ(std::wstring(listNimbrelFiles()), L"");
    EXPECT_EQ(service.count("/ListFiles/"), 0u);
}

// A service that stopped answering is tried three times, not thirty.
TEST_F(CloudFiles, ListStopsAtTheFirstTryWithoutAReply) {
    ASSERT_GT(getNimbrelStorage(), 0);  // cached for the list's gate
    service.stop();
    testing::internal::CaptureStdout();
    EXPECT_EQ(std::wstring(listNimbrelFiles()), L"");
    const std::string out = testing::internal::GetCapturedStdout();
    size_t lines = 0;
    for (size_t at = out.find("Unable to call Nimbrel API..."); at != std::string::npos;
         at = out.find("Unable to call Nimbrel API...", at + 1))
        ++lines;
    EXPECT_EQ(lines, 3u);
}

TEST_F(CloudFiles, SignedUrlAsksForTheKeyWithHostTextEncoded) {
    EXPECT_EQ(S3Utils::getSignedURL(L"bridge.ktr"), service.signedUrl("eu/xyz/bridge.ktr"));
    EXPECT_EQ(service.requests("/GetSignedURL/").back().target, "/GetSignedURL/?file=eu/xyz/bridge.ktr");

    EXPECT_EQ(S3Utils::getSignedURL(L"a b&c+d=\u00E9.ktr"), service.signedUrl("eu/xyz/a b&c+d=\u00E9.ktr"));
    EXPECT_EQ(service.requests("/GetSignedURL/").back().target,
              "/GetSignedURL/?file=eu/xyz/a%20b%26c%2Bd%3D%C3%A9.ktr");
}

TEST_F(CloudFiles, EmailSendsTheSignedLinkInAJsonArray) {
    emailNimbrelLink(L"bridge.ktr", L"bob+1@example.com", 7);
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/GetSignedURL/?duration=7&file=eu/xyz/bridge.ktr");
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].target, "/SendEmail/?email=bob%2B1%40example.com&time=7");
    EXPECT_EQ(requests[1].body, "[\"" + service.signedUrl("eu/xyz/bridge.ktr") + "\"]");
    EXPECT_EQ(Imitation::header(requests[1], "Content-Type"), "application/x-www-form-urlencoded; charset=UTF-8");
    EXPECT_EQ(Imitation::header(requests[1], "Authorization"), std::string("Bearer ") + Imitation::TOKEN);

    // No link, no e-mail; logged out, nothing at all.
    service.clearRequests();
    service.queueReplies("/GetSignedURL/", {Imitation::value("")});
    emailNimbrelLink(L"bridge.ktr", L"bob@example.com", 7);
    EXPECT_EQ(service.count("/SendEmail/"), 0u);
    Imitation::logOut();
    emailNimbrelLink(L"bridge.ktr", L"bob@example.com", 7);
    EXPECT_EQ(service.requests().size(), 1u);
}

TEST_F(CloudFiles, DeleteThenListNoLongerShowsTheFile) {
    testing::internal::CaptureStdout();
    EXPECT_TRUE(deleteNimbrelFile(L"bridge.ktr"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "DELETE : 1\n");
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/DeleteFiles/");
    EXPECT_EQ(requests[0].body, "[{\"Key\":\"eu/xyz/bridge.ktr\"}]");
    EXPECT_EQ(Imitation::header(requests[0], "Content-Type"), "application/x-www-form-urlencoded; charset=UTF-8");
    EXPECT_EQ(requests[1].target, "/ListFiles/");
    EXPECT_EQ(std::wstring(listNimbrelFiles()), L"/pier.ktr,2024-05-02T08:30:00.000Z,900,");
}

TEST_F(CloudFiles, DeleteStatusesAndAQuotedName) {
    // A quote in the name stays inside the one key of the body.
    service.setFiles({{"eu/xyz/say \"hi\".ktr", "d", 1}, {"eu/xyz/keep.ktr", "d", 2}});
    EXPECT_TRUE(deleteNimbrelFile(L"say \"hi\".ktr"));
    EXPECT_EQ(service.requests("/DeleteFiles/").back().body, R"([{"Key":"eu/xyz/say \"hi\".ktr"}])");
    EXPECT_EQ(service.files().size(), 1u);

    service.queueReplies("/DeleteFiles/", {Imitation::status(206, "{}")});
    EXPECT_TRUE(deleteNimbrelFile(L"keep.ktr"));
    service.clearRequests();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(deleteNimbrelFile(L"gone.ktr"));  // 404
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "DELETE : 0\n");
    EXPECT_EQ(service.count("/ListFiles/"), 0u);

    Imitation::logOut();
    service.clearRequests();
    EXPECT_FALSE(deleteNimbrelFile(L"keep.ktr"));
    EXPECT_TRUE(service.requests().empty());
}

// Whatever happens, the password, the ID token and signed URLs never reach
// standard output or standard error.
TEST_F(CloudFiles, SecretsAreNeverPrinted) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    service.queueReplies("/Login/", {Imitation::status(400), Imitation::status(500), {200, "[\"x\"]", {}}});
    for (int i = 0; i < 4; ++i) service.logIn();
    listNimbrelFiles();
    getNimbrelStorage();
    getNimbrelTier();
    S3Utils::getSignedURL(L"bridge.ktr");
    emailNimbrelLink(L"bridge.ktr", L"bob@example.com", 7);
    deleteNimbrelFile(L"bridge.ktr");
    deleteNimbrelFile(L"missing.ktr");
    service.queueReplies("/GetSignedURL/", {{200, "[1]", {}}, Imitation::status(502)});
    S3Utils::getSignedURL(L"bridge.ktr");
    service.stop();
    emailNimbrelLink(L"pier.ktr", L"bob@example.com", 7);
    service.logIn();
    const std::string printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("LOGIN FAIL 400"), std::string::npos);
    for (const std::string secret : {std::string(Imitation::PASSWORD), std::string(Imitation::TOKEN),
                                     std::string(Imitation::SIGNATURE), std::string("X-Amz")})
        EXPECT_EQ(printed.find(secret), std::string::npos) << secret << " printed in:\n" << printed;
}

}  // namespace
