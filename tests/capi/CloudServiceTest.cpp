// Login, account numbers, tier and network reset of the cloud service,
// through the C interface, against the HTTPS imitation of the service.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FerroxEngine.h"
#include "net/S3Utils.h"
#include "net/ServiceEndpoints.h"
#include "support/CloudServiceImitation.h"

namespace {

using Imitation = CloudServiceImitation;

std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

int viewerLogin(const std::string& user = Imitation::USER, const std::string& password = Imitation::PASSWORD) {
    return loginNimbrel(wide(user).c_str(), wide(password).c_str(), 5);
}

class CloudService : public ::testing::Test {
protected:
    void SetUp() override { service.connectEngine(); }
    void TearDown() override { S3Utils::setAccountClockForTesting(nullptr); }
    // The account cache runs on a clock the test moves: its 2-second window
    // passes without waiting for it.
    void useTestClock() {
        S3Utils::setAccountClockForTesting([this] {
            std::lock_guard<std::mutex> lock(clockMutex);
            return now;
        });
    }
    void advance(std::chrono::milliseconds by) {
        std::lock_guard<std::mutex> lock(clockMutex);
        now += by;
    }
    Imitation service;
    std::mutex clockMutex;
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();  // guarded by clockMutex
};

TEST_F(CloudService, LoginSendsProductCredentialsAndHostNameOnceThenAsksRegionWithToken) {
    testing::internal::CaptureStdout();
    ASSERT_EQ(viewerLogin(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Login Result: 0\n");

    const auto logins = service.requests("/Login/");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].method, "GET");
    EXPECT_EQ(logins[0].target, "/Login/?KTRVIEWER");
    EXPECT_EQ(Imitation::header(logins[0], "Authorization"),
              std::string("Bearer username=") + Imitation::USER + "&password=" + Imitation::PASSWORD);
    char host[81] = {};
    ASSERT_EQ(gethostname(host, 80), 0);
    EXPECT_EQ(Imitation::header(logins[0], "x-forwarded-for"), host);

    const auto region = service.requests("/GetNimbrelData/");
    ASSERT_EQ(region.size(), 1u);
    EXPECT_EQ(region[0].target, "/GetNimbrelData/?storage=storage_location");
    EXPECT_EQ(Imitation::header(region[0], "Authorization"), std::string("Bearer ") + Imitation::TOKEN);
    EXPECT_EQ(Imitation::header(region[0], "x-forwarded-for"), "");
    EXPECT_TRUE(S3Utils::refreshLoggedIn());
    EXPECT_EQ(S3Utils::refreshIDToken(""), Imitation::TOKEN);
}

TEST_F(CloudService, RegionMakesThePrefixAndAnEmptyRegionIsEu) {
    const std::vector<std::pair<std::string, std::string>> cases = {{"us", "us/xyz/"}, {"", "eu/xyz/"}};
    for (const auto& [region, prefix] : cases) {
        service.setRegion(region);
        ASSERT_EQ(viewerLogin(), 0);
        EXPECT_EQ(S3Utils::refreshPrefix(""), prefix) << "region " << region;
    }
}

// Every failed login sends one request, prints its status and leaves the
// engine logged out, so a later call sends nothing.
TEST_F(CloudService, LoginResultsForEachKindOfReply) {
    struct Case {
        Imitation::Reply reply;
        int code;
        std::string printed;
    };
    const std::vector<Case> cases = {
        {Imitation::status(400), 1, "LOGIN FAIL 400\nLogin Result: 1\n"},
        {Imitation::status(500), 2, "LOGIN FAIL 500\nLogin Result: 2\n"},
        {Imitation::status(403), -1, "LOGIN FAIL 403\nLogin Result: -1\n"},
        // A 200 reply without a usable token is no login.
        {Imitation::value(""), -1, "Login Result: -1\n"},
        {Imitation::value(",xyz"), -1, "Login Result: -1\n"},
        {Imitation::value("to ken,xyz"), -1, "Login Result: -1\n"},
        {{200, "{\"value\":null}", {}}, -1, "Login Result: -1\n"},
        // Not JSON: the only attempt is spent; JSON but not an object: a failure.
        {{200, "<html>", {}}, -1, "Login Result: -1\n"},
        {{200, "[1,2]", {}}, -1, "Login Result: -1\n"},
        // The status is the answer: a long error body is not waited for
        // (4 MB at 80 KB/s would take 50 s).
        {Imitation::trickled(400, "{}", 4000000, 80000), 1, "LOGIN FAIL 400\nLogin Result: 1\n"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(viewerLogin(), 0);
        service.clearRequests();
        service.queueReplies("/Login/", {c.reply});
        testing::internal::CaptureStdout();
        EXPECT_EQ(viewerLogin(), c.code) << c.reply.body.substr(0, 80);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.reply.body.substr(0, 80);
        EXPECT_EQ(service.count("/Login/"), 1u);
        EXPECT_FALSE(S3Utils::refreshLoggedIn());
        EXPECT_EQ(std::wstring(listNimbrelFiles()), L"");
        EXPECT_EQ(getNimbrelStorage(), 0);
        EXPECT_EQ(service.requests().size(), 1u) << "a call sent something while logged out";
    }
}

// A 200 reply that cannot be read is retried, and the call says why once.
TEST_F(CloudService, AnUnreadable200ReplyIsRetriedAndSaidOncePerCall) {
    const struct {
        std::string body;
        const char* why;
    } cases[] = {
        {"<html>", "not JSON"},
        // Not JSON as a whole: refused whole, whatever the member beside it.
        {R"({"message":"x" "value":"https://a"})", "not JSON"},
        {R"({"message":"\udcff,"value":"https://a"})", "not JSON"},
        {R"({"value":")", "not JSON"},
        {R"({"value":"\udcff"})", "not JSON"},
        {R"({"value":)" + Imitation::nestedJson(false, 100000) + "}", "nested too deep"},
        {Imitation::nestedJson(true, 100000), "nested too deep"},
    };
    ASSERT_EQ(viewerLogin(), 0);
    for (const auto& c : cases) {
        service.clearRequests();
        service.setRoute("/GetSignedURL/", [&c](const httplib::Request&) { return Imitation::Reply{200, c.body, {}}; });
        testing::internal::CaptureStderr();
        EXPECT_EQ(S3Utils::getSignedURL(L"bridge.ktr"), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("Unusable reply from the Nimbrel API: ") + c.why + "\n");
        EXPECT_EQ(service.count("/GetSignedURL/"), 3u);
    }
}

// A member beside "value" that the client never uses is passed over by its
// end, as the list passes over what it does not use: an escape JSON does
// not allow, or nesting past the limit, there costs nothing.
TEST_F(CloudService, AMemberBesideTheValueIsNotJudged) {
    const std::string url = "https://content.test/eu/xyz/bridge.ktr?X-Amz-Signature=s";
    const std::string beside[] = {
        R"("\udcff")",
        R"("a\ud800b")",
        R"({"detail":["\udc00\ud800"]})",
        Imitation::nestedJson(false, 100000),
        Imitation::nestedJson(true, 100000),
    };
    ASSERT_EQ(viewerLogin(), 0);
    for (const std::string& member : beside) {
        service.clearRequests();
        const std::string reply = R"({"message":)" + member + R"(,"value":")" + url + R"(","more":)" + member + "}";
        service.queueReplies("/GetSignedURL/", {{200, reply, {}}});
        testing::internal::CaptureStderr();
        EXPECT_EQ(S3Utils::getSignedURL(L"bridge.ktr"), url) << member.substr(0, 40);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << member.substr(0, 40);
        EXPECT_EQ(service.count("/GetSignedURL/"), 1u) << member.substr(0, 40);
    }
}

TEST_F(CloudService, WrongPasswordIsRefusedByTheService) {
    EXPECT_EQ(viewerLogin(Imitation::USER, "wrong"), 1);
    EXPECT_EQ(viewerLogin(), 0);
}

TEST_F(CloudService, NoServerGivesMinusOneAfterOneAttempt) {
    service.stop();
    testing::internal::CaptureStdout();
    EXPECT_EQ(viewerLogin(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unable to call Nimbrel API...\nLogin Result: -1\n");
}

// Control bytes would end the Authorization header early and add headers of
// the sender's choosing; a product outside the table has no identifier.
TEST_F(CloudService, UnsendableLoginsAreRefusedWithoutARequest) {
    ASSERT_EQ(viewerLogin(), 0);
    service.clearRequests();
    EXPECT_EQ(loginNimbrel(L"ada\r\nX-Admin: 1", L"pw", 5), -1);
    EXPECT_EQ(loginNimbrel(L"ada", L"pw\n", 5), -1);
    EXPECT_EQ(loginNimbrel(L"ada", L"p\x7fw", 5), -1);
    EXPECT_EQ(loginNimbrel(L"ada", L"pw", 6), -1);
    EXPECT_EQ(loginNimbrel(L"ada", L"pw", -1), -1);
    EXPECT_EQ(loginNimbrel(nullptr, L"pw", 5), -1);
    EXPECT_TRUE(service.requests().empty());
    EXPECT_FALSE(S3Utils::refreshLoggedIn());
}

TEST_F(CloudService, StorageAndLimitShareOneRequestAndLoggedOutSendsNothing) {
    Imitation::logOut();
    EXPECT_EQ(getNimbrelStorage(), 0);
    EXPECT_EQ(getNimbrelTier(), 1);
    EXPECT_TRUE(service.requests().empty());

    service.setAccountData(123456789012LL, 987654321098LL, 1);
    ASSERT_EQ(viewerLogin(), 0);
    service.clearRequests();
    EXPECT_EQ(getNimbrelStorage(), 123456789012LL);
    EXPECT_EQ(getNimbrelStorageLimit(), 987654321098LL);
    const auto account = service.requests("/GetNimbrelData/");
    ASSERT_EQ(account.size(), 1u);
    EXPECT_EQ(account[0].target, "/GetNimbrelData/");
    EXPECT_EQ(Imitation::header(account[0], "Authorization"), std::string("Bearer ") + Imitation::TOKEN);
}

// An account number is the number the reply holds: its whole part, at the
// limits of the type it crosses the C interface as, however it is written
// (never its leading digit, never 0 for want of a double that holds it); a
// string gives its leading digits.
TEST_F(CloudService, AccountNumbersAreTheNumbersTheRepliesHold) {
    useTestClock();
    ASSERT_EQ(viewerLogin(), 0);
    const std::string digits(10000, '9');
    const struct {
        std::string number;
        long long storage;  // as "storage_used" and as "storage_limit"
        int tier;
    } cases[] = {
        {"9223372036854775808", LLONG_MAX, INT_MAX},
        {"123456789012345678901234567890", LLONG_MAX, INT_MAX},
        {"9223372036854775807", LLONG_MAX, INT_MAX},
        {"-9223372036854775809", LLONG_MIN, INT_MIN},
        {"1e20", LLONG_MAX, INT_MAX},
        {"-1e20", LLONG_MIN, INT_MIN},
        {"1e309", LLONG_MAX, INT_MAX},
        {"-1e309", LLONG_MIN, INT_MIN},
        {digits, LLONG_MAX, INT_MAX},
        {"1e-5", 0, 0},
        {"2.5e-7", 0, 0},
        {"12.9", 12, 12},
        {"2.5e3", 2500, 2500},
        {"1e18", 1000000000000000000LL, INT_MAX},
        {"4294967299", 4294967299LL, INT_MAX},
        {"2147483648", 2147483648LL, INT_MAX},
        {"-2147483649", -2147483649LL, INT_MIN},
        {"3", 3, 3},
        {"\"12abc\"", 12, 12},
        {"\"4294967299\"", 4294967299LL, INT_MAX},
    };
    for (const auto& c : cases) {
        // A login forgets the account reply and the tier seen.
        ASSERT_EQ(viewerLogin(), 0);
        advance(std::chrono::milliseconds(2001));
        service.queueReplies("/GetNimbrelData/", {Imitation::value("{\"storage_used\":" + c.number +
                                                                   ",\"storage_limit\":" + c.number +
                                                                   ",\"tier\":" + c.number + "}")});
        const std::string shown = c.number.substr(0, 40);
        EXPECT_EQ(getNimbrelStorage(), c.storage) << shown;
        EXPECT_EQ(getNimbrelStorageLimit(), c.storage) << shown;
        EXPECT_EQ(getNimbrelTier(), c.tier) << shown;
    }
}

TEST_F(CloudService, TierIsAskedWhileOneAndKeptOnceOtherUntilTheNextLogin) {
    useTestClock();
    ASSERT_EQ(viewerLogin(), 0);
    // A failed account request is no tier: it must not stick as 0.
    service.queueReplies("/GetNimbrelData/", {Imitation::status(502), Imitation::status(502), Imitation::status(502)});
    EXPECT_EQ(getNimbrelTier(), 1);
    EXPECT_EQ(getNimbrelTier(), 1);
    service.setAccountData(10, 20, 3);
    // Within the account cache's 2 seconds the tier 1 reply still serves.
    EXPECT_EQ(getNimbrelTier(), 1);
    advance(std::chrono::milliseconds(2001));
    EXPECT_EQ(getNimbrelTier(), 3);
    const size_t asked = service.count("/GetNimbrelData/");
    advance(std::chrono::milliseconds(2001));
    EXPECT_EQ(getNimbrelTier(), 3);
    EXPECT_EQ(service.count("/GetNimbrelData/"), asked);

    // The next user has tier 1 and sees it.
    service.setAccountData(10, 20, 1);
    ASSERT_EQ(viewerLogin(), 0);
    EXPECT_EQ(getNimbrelTier(), 1);
}

// A host that polls faster than the cache's window still gets fresh numbers
// once the window after the request that fetched them has passed.
TEST_F(CloudService, AccountCacheExpiresTwoSecondsAfterItsRequestWhateverThePolling) {
    useTestClock();
    ASSERT_EQ(viewerLogin(), 0);
    service.setAccountData(100, 1000, 1);
    EXPECT_EQ(getNimbrelStorage(), 100);
    service.setAccountData(200, 1000, 1);
    // Polled every 250 ms: the polls inside the window keep the old reply
    // and do not push the window on.
    for (int poll = 1; poll <= 7; ++poll) {
        advance(std::chrono::milliseconds(250));
        EXPECT_EQ(getNimbrelStorage(), 100) << "at " << poll * 250 << " ms";
    }
    advance(std::chrono::milliseconds(250));
    EXPECT_EQ(getNimbrelStorage(), 200);
}

TEST_F(CloudService, ResetKeepsTheLoginOnANewConnection) {
    ASSERT_EQ(viewerLogin(), 0);
    const int before = service.requests("/GetNimbrelData/").back().remotePort;
    resetNimbrelNetwork();
    service.clearRequests();
    EXPECT_FALSE(S3Utils::getSignedURL(L"bridge.ktr").empty());
    const auto after = service.requests("/GetSignedURL/");
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(Imitation::header(after[0], "Authorization"), std::string("Bearer ") + Imitation::TOKEN);
    EXPECT_NE(after[0].remotePort, before);
}

// The imitation closes a keep-alive connection after 2 idle seconds, as
// servers do; the next login must not fail on the dead connection.
TEST_F(CloudService, LoginAfterTheServerClosedTheIdleConnectionSucceeds) {
    ASSERT_EQ(viewerLogin(), 0);
    const int first = service.requests("/Login/").back().remotePort;
    std::this_thread::sleep_for(std::chrono::milliseconds(2600));
    EXPECT_EQ(viewerLogin(), 0);
    const auto logins = service.requests("/Login/");
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_NE(logins[1].remotePort, first) << "the connection was not closed: the test proves nothing";
}

// Credentials and tokens travel only to the API origin over verified TLS.
TEST_F(CloudService, AuthorizationReachesNoOtherServer) {
    LoopbackServer elsewhere(LoopbackServer::Scheme::Http);
    elsewhere.setHandler([](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "text/plain"); });

    // A redirect is not followed.
    service.queueReplies("/Login/", {{302, "", {{"Location", elsewhere.origin() + "/Login/?KTRVIEWER"}}}});
    EXPECT_EQ(viewerLogin(), -1);

    // The signed URL of an e-mailed link is handed on, never fetched.
    ASSERT_EQ(viewerLogin(), 0);
    service.connectEngine(elsewhere.origin());
    emailNimbrelLink(L"bridge.ktr", L"bob@example.com", 7);
    EXPECT_EQ(service.count("/SendEmail/"), 1u);

    // An API address that is not https gets nothing at all.
    ServiceAddresses plain = ServiceEndpoints::get();
    plain.api = elsewhere.origin();
    ServiceEndpoints::setForTesting(plain);
    resetNimbrelNetwork();
    EXPECT_EQ(viewerLogin(), -1);
    EXPECT_EQ(getNimbrelStorage(), 0);
    EXPECT_TRUE(elsewhere.requests().empty());
}

}  // namespace
