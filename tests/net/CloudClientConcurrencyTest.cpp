// The cloud client shared by the host thread, an upload and a cloud
// loader: logins, resets and file requests at once. Every request must carry
// the token of the same login whose prefix made its key, and a reset must
// never pull a client from under a running request.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "FerroxEngine.h"
#include "net/S3Utils.h"
#include "support/CloudServiceImitation.h"
#include "support/TestTime.h"

namespace {

TEST(CloudClientConcurrency, LoginsAndResetsDuringFileRequestsKeepTokenAndPrefixTogether) {
    CloudServiceImitation service;
    service.connectEngine();
    const auto useAccount = [&](int which) {
        service.setAccount(which ? "bea" : "ada", "pw", which ? "tokB" : "tokA", which ? "bbb" : "aaa");
    };
    useAccount(0);
    ASSERT_EQ(service.logIn(), 0);

    std::atomic<bool> done{false};
    std::atomic<int> asked{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; ++t) {
        workers.emplace_back([&done, &asked] {
            while (!done) {
                S3Utils::getSignedURL(L"scan.ktr");
                S3Utils::getDatabaseNumberValue(0);
                ++asked;
            }
        });
    }
    // Each login and reset waits for a file request made since the last
    // one: on a loaded machine the workers may otherwise not run at all
    // before the logins are over.
    for (int i = 1; i <= 6; ++i) {
        const int before = asked;
        EXPECT_TRUE(TestTime::waitUntil([&] { return asked > before; })) << "no file request was made";
        useAccount(i % 2);
        EXPECT_EQ(service.logIn(), 0);
        if (i % 2 == 0) S3Utils::resetNetwork();
    }
    done = true;
    for (std::thread& w : workers) w.join();

    size_t checked = 0;
    for (const auto& r : service.requests("/GetSignedURL/")) {
        const auto auth = r.headers.find("Authorization");
        ASSERT_NE(auth, r.headers.end());
        const bool a = auth->second == "Bearer tokA";
        ASSERT_TRUE(a || auth->second == "Bearer tokB") << auth->second;
        EXPECT_EQ(r.target, a ? "/GetSignedURL/?file=eu/aaa/scan.ktr" : "/GetSignedURL/?file=eu/bbb/scan.ktr");
        ++checked;
    }
    EXPECT_GT(checked, 0u);
}

using Clock = std::chrono::steady_clock;

// Runs call, which must end in its own time: well before the slow request
// of another thread that runs meanwhile.
template <typename Call>
void timed(const char* what, const Call& call) {
    const Clock::time_point start = Clock::now();
    call();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    EXPECT_LT(took.count(), TestTime::scaled(std::chrono::milliseconds(1500)).count()) << what << " (ms)";
}

// A file list trickling in on one thread holds no call of another thread:
// the account numbers, a login (its region request) and the signed URL of
// a cloud file each answer in their own time while the list runs on.
TEST(CloudClientConcurrency, ASlowListHoldsNoOtherCall) {
    // Made before the service: its threads read it until the service ends.
    const std::string list = CloudServiceImitation::value(
        "{\"Contents\":[{\"Key\":\"eu/xyz/bridge.ktr\",\"LastModified\":\"d\",\"Size\":6}]}").body;
    CloudServiceImitation service;
    ASSERT_EQ(service.connectLoggedIn(), 0);
    // About 4 s, well above every floor rate.
    service.setRoute("/ListFiles/", [&list](const httplib::Request&) {
        return CloudServiceImitation::trickled(200, list, 16000, 4000);
    });
    const Clock::time_point listStart = Clock::now();
    std::future<std::wstring> listed = std::async(std::launch::async, [] { return S3Utils::listFiles(); });
    ASSERT_TRUE(TestTime::waitUntil([&] { return service.count("/ListFiles/") == 1; }));

    timed("account", [] { EXPECT_EQ(S3Utils::getDatabaseNumberValue(0), 1048576); });
    timed("signed URL", [] { EXPECT_FALSE(S3Utils::getSignedURL(L"bridge.ktr").empty()); });
    timed("login", [&service] { EXPECT_EQ(service.logIn(), 0); });
    EXPECT_EQ(service.count("/GetNimbrelData/"), 2u);  // the account and the login's region

    EXPECT_EQ(listed.get(), L"/bridge.ktr,d,6,");
    EXPECT_GE(Clock::now() - listStart, std::chrono::seconds(3)) << "the list did not trickle: the test proves nothing";
    EXPECT_EQ(service.count("/ListFiles/"), 1u);
}

// An account request trickling in holds no login: the login's own account
// state is kept apart from that request's reply by other means.
TEST(CloudClientConcurrency, ASlowAccountRequestHoldsNoLogin) {
    const std::string account = CloudServiceImitation::value("{\"storage_used\":5}").body;
    CloudServiceImitation service;
    ASSERT_EQ(service.connectLoggedIn(), 0);
    // About 2 s, within the account request's 5 s.
    service.setRoute("/GetNimbrelData/", [&account](const httplib::Request& request) {
        if (request.has_param("storage")) return CloudServiceImitation::value("eu");
        return CloudServiceImitation::trickled(200, account, 2000, 1000);
    });
    const Clock::time_point start = Clock::now();
    std::future<long long> used = std::async(std::launch::async, [] { return S3Utils::getDatabaseNumberValue(0); });
    ASSERT_TRUE(TestTime::waitUntil([&] { return service.count("/GetNimbrelData/") == 1; }));
    timed("login", [&service] { EXPECT_EQ(service.logIn(), 0); });
    EXPECT_EQ(used.get(), 5);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1500)) << "the account did not trickle";
}

// A login that a reset ends in any of its requests has failed, and says
// so: a region that never came is not the default one, and a client left
// logged in with it would send requests under a prefix that is not the
// user's (three refused signed URLs for a cloud file).
TEST(CloudClientConcurrency, ALoginStoppedInAnyOfItsRequestsFails) {
    using Imitation = CloudServiceImitation;
    const std::string login = Imitation::value(std::string(Imitation::TOKEN) + "," + Imitation::TAIL).body;
    const std::string region = CloudServiceImitation::value("us").body;
    const struct {
        std::string path;
        const std::string& reply;
    } cases[] = {{"/Login/", login}, {"/GetNimbrelData/", region}};
    for (const auto& c : cases) {
        const std::string& path = c.path;
        SCOPED_TRACE(path);
        CloudServiceImitation service;
        service.connectEngine();
        // About 15 s a try: only the reset ends it.
        service.setRoute(path, [&c](const httplib::Request&) {
            return CloudServiceImitation::trickled(200, c.reply, 20000, 1300);
        });
        testing::internal::CaptureStdout();
        std::future<int> code = std::async(std::launch::async, [&service] { return service.logIn(); });
        const bool asked = TestTime::waitUntil([&] { return service.count(path) == 1; });
        reset();
        const int result = code.get();
        const std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(asked);
        EXPECT_EQ(result, -1);
        EXPECT_NE(printed.find("The login was stopped by a reset of the engine\nLogin Result: -1\n"), std::string::npos)
            << printed;
        EXPECT_FALSE(S3Utils::refreshLoggedIn());
        EXPECT_EQ(S3Utils::getSignedURL(L"bridge.ktr"), "");
        EXPECT_EQ(service.count(path), 1u);
        EXPECT_EQ(service.count("/GetSignedURL/"), 0u);
    }
}

}  // namespace
