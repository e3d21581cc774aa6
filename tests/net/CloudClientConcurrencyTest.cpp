// The cloud client shared by the host thread, an upload and a cloud
// loader: logins, resets and file requests at once. Every request must carry
// the token of the same login whose prefix made its key, and a reset must
// never pull a client from under a running request.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "net/S3Utils.h"
#include "support/CloudServiceImitation.h"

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
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; ++t) {
        workers.emplace_back([&done] {
            while (!done) {
                S3Utils::getSignedURL(L"scan.ktr");
                S3Utils::getDatabaseNumberValue(0);
            }
        });
    }
    for (int i = 1; i <= 6; ++i) {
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

}  // namespace
