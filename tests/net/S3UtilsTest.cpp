// The cloud client's request function and the text rules of its requests,
// against the HTTPS imitation of the service.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/ApiText.h"
#include "net/S3Utils.h"
#include "support/CloudServiceImitation.h"

namespace {

using Imitation = CloudServiceImitation;

class S3UtilsRequest : public ::testing::Test {
protected:
    // Each test starts connected and logged in to the imitation; a nonzero result stops the test
    // at once.
    void SetUp() override { ASSERT_EQ(service.connectLoggedIn(), 0); }
    Imitation service;
};

TEST_F(S3UtilsRequest, RetriesTheSameTargetUntilA200) {
    // A 502, then a 200 whose body is not JSON, then a valid value. Both of the first replies are
    // retried, unlike JSON that is not an object, which ends the call.
    service.queueReplies("/Thing/", {Imitation::status(502), {200, "not json", {}}, Imitation::value("third")});
    // err starts at 7, so the test can tell it was set to 0 on success and left alone on failure.
    int err = 7;
    EXPECT_EQ(S3Utils::callLambdaURL("/Thing/", true, 3, "", "a=1&b=x%20y", &err), "third");
    EXPECT_EQ(err, 0);
    const auto sent = service.requests();
    ASSERT_EQ(sent.size(), 3u);
    // Every try sends the same target: the path, a '?', and the query string as given, already
    // encoded.
    for (const auto& r : sent) EXPECT_EQ(r.target, "/Thing/?a=1&b=x%20y");

    // Out of tries: empty, err untouched.
    service.queueReplies("/Thing/", {Imitation::status(502), Imitation::status(502)});
    err = 7;
    EXPECT_EQ(S3Utils::callLambdaURL("/Thing/", true, 2, "", "", &err), "");
    EXPECT_EQ(err, 7);
}

TEST_F(S3UtilsRequest, ValueOfEveryJsonKindAsText) {
    // Integers keep their full form, 1e3 comes back as 1000, arrays and objects give their kind's
    // name, and null or a missing key give empty text.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"value":"tok,xyz"})", "tok,xyz"}, {R"({"value":null})", ""},        {R"({"other":1})", ""},
        {R"({"value":42})", "42"},             {R"({"value":-5000000000})", "-5000000000"},
        {R"({"value":1.5})", "1.5"},           {R"({"value":1e3})", "1000"},     {R"({"value":true})", "true"},
        {R"({"value":[1]})", "array"},         {R"({"value":{}})", "object"},
    };
    for (const auto& [body, text] : cases) {
        service.queueReplies("/Thing/", {{200, body, {}}});
        EXPECT_EQ(S3Utils::callLambdaURL("/Thing/", true, 3, "", "", nullptr), text) << body;
    }
    // JSON that is not an object ends the call after one request.
    service.clearRequests();
    service.queueReplies("/Thing/", {{200, "[\"value\"]", {}}, Imitation::value("late")});
    int err = 7;
    testing::internal::CaptureStderr();
    EXPECT_EQ(S3Utils::callLambdaURL("/Thing/", true, 3, "", "", &err), "");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Request failed, error: "), std::string::npos);
    EXPECT_EQ(err, 7);
    // The queued "late" reply would have answered a second request; a count of one proves there
    // was none.
    EXPECT_EQ(service.count("/Thing/"), 1u);
}

// A reply past the client's cap is neither kept nor asked for again.
TEST_F(S3UtilsRequest, AnOverlongReplyIsDroppedUnretried) {
    // The value alone is 17 MiB of 'a'.
    std::string huge = "{\"value\":\"" + std::string(17 * 1024 * 1024, 'a') + "\"}";
    service.queueReplies("/Thing/", {{200, huge, {}}, Imitation::value("second")});
    testing::internal::CaptureStderr();
    EXPECT_EQ(S3Utils::callLambdaURL("/Thing/", true, 3, "", "", nullptr), "");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Request failed, error: "), std::string::npos);
    EXPECT_EQ(service.count("/Thing/"), 1u);
}

TEST_F(S3UtilsRequest, NothingIsSentWithoutTriesOrWithoutLogin) {
    int err = 7;
    EXPECT_EQ(S3Utils::callLambdaURL("/Thing/", true, 0, "", "", &err), "");
    // After logOut, each entry point returns empty and sends nothing, and err is never written.
    Imitation::logOut();
    EXPECT_EQ(S3Utils::callLambdaURL("/Thing/", true, 3, "", "", &err), "");
    EXPECT_EQ(S3Utils::getSignedURL(L"bridge.ktr"), "");
    EXPECT_EQ(S3Utils::listFiles(), L"");
    EXPECT_EQ(err, 7);
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(S3UtilsRequest, AStoragePrefixFromTheServiceCannotAddQueryMembers) {
    service.setRegion("us&admin=1");
    ASSERT_EQ(service.logIn(), 0);
    S3Utils::getSignedURL(L"a.ktr");
    // The '&' and '=' from the region are percent-encoded inside the file member, so they cannot
    // start a new query member.
    EXPECT_EQ(service.requests("/GetSignedURL/").back().target, "/GetSignedURL/?file=us%26admin%3D1/xyz/a.ktr");
}

TEST(ApiText, MessagesShowReplyTextEscaped) {
    EXPECT_EQ(ApiText::escapedForMessage("/a b-1.ktr"), "/a b-1.ktr");
    // Eight bytes, including an embedded NUL. Control bytes, the backslash and bytes from 0x7f up
    // become lowercase \xNN, while printable ASCII such as '(' stays as it is.
    EXPECT_EQ(ApiText::escapedForMessage(std::string("/a\0\x1b\\\xC3(\x7f", 8)), "/a\\x00\\x1b\\x5c\\xc3(\\x7f");
}

}  // namespace
