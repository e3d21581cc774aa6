// getURLData from many host threads at once: each call has its own client
// and its own buffer, over TLS too, and none sees another's reply.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "FerroxEngine.h"
#include "net/TrustedCertificates.h"
#include "support/LoopbackServer.h"

TEST(UrlFetchConcurrency, SimultaneousCallsEachGetTheirOwnReply) {
    LoopbackServer server(LoopbackServer::Scheme::Https);
    TrustedCertificates::setExtraFile(server.authorityFile());
    server.setHandler([](const httplib::Request& request, httplib::Response& response) {
        response.set_content("reply to " + request.target, "text/plain");
    });
    constexpr int kThreads = 8;
    std::vector<std::string> replies(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            char out[FERROX_URL_DATA_MAX];
            const std::string path = "/v" + std::to_string(i);
            const int n = getURLData(server.origin().c_str(), path.c_str(), out);
            replies[i].assign(out, n > 0 ? n : 0);
        });
    }
    for (std::thread& t : threads) t.join();
    TrustedCertificates::setExtraFile("");
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(replies[i], "reply to /v" + std::to_string(i));
}
