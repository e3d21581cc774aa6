// getURLData against real loopback servers: what it copies of a reply (any
// status, at most the documented maximum, nothing past it), how it leaves
// the host's buffer when no reply comes (refused, silent, trickling and
// untrusted servers), and the addresses it refuses without sending.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "FerroxEngine.h"
#include "net/PlainFetch.h"
#include "net/TrustedCertificates.h"
#include "support/LoopbackServer.h"

namespace {

constexpr const char* kPath = "/downloads/software.ver";
constexpr char kFill = '#';

struct Fetched {
    int count = 0;
    char out[FERROX_URL_DATA_MAX + 16];

    std::string text() const { return std::string(out, count > 0 ? count : 0); }
    // Every byte past the count still holds the fill: nothing, not even a
    // NUL, was written there.
    bool untouchedFrom(int from) const {
        for (size_t i = static_cast<size_t>(from); i < sizeof out; ++i)
            if (out[i] != kFill) return false;
        return true;
    }
};

Fetched fetch(const std::string& host, const char* path = kPath) {
    Fetched f;
    std::memset(f.out, kFill, sizeof f.out);
    f.count = getURLData(host.c_str(), path, f.out);
    return f;
}

class UrlFetch : public testing::TestWithParam<LoopbackServer::Scheme> {
protected:
    void TearDown() override { TrustedCertificates::setExtraFile(""); }
};

TEST_P(UrlFetch, CopiesTheBodyOfAnyStatusUpToTheMaximum) {
    LoopbackServer server(GetParam());
    if (GetParam() == LoopbackServer::Scheme::Https) TrustedCertificates::setExtraFile(server.authorityFile());
    const std::string big(1 << 20, 'v');
    server.setHandler([&](const httplib::Request& request, httplib::Response& response) {
        if (request.target == kPath) {
            response.status = 200;
            response.set_content("2024.5.9067.17932", "text/plain");
        } else if (request.target == "/missing") {
            response.status = 404;
            response.set_content("<h1>Not here</h1>", "text/html");
        } else if (request.target == "/empty") {
            response.status = 200;
        } else if (request.target == "/big") {
            response.status = 200;
            response.set_content(big, "text/plain");
        } else if (request.target == "/exact") {
            response.status = 200;
            response.set_content(std::string(FERROX_URL_DATA_MAX, 'e'), "text/plain");
        }
    });
    const struct {
        const char* path;
        std::string body;
    } cases[] = {
        {kPath, "2024.5.9067.17932"},
        {"/missing", "<h1>Not here</h1>"},
        {"/empty", ""},
        {"/exact", std::string(FERROX_URL_DATA_MAX, 'e')},
        {"/big", big.substr(0, FERROX_URL_DATA_MAX)},
    };
    for (const auto& c : cases) {
        const Fetched f = fetch(server.origin(), c.path);
        EXPECT_EQ(f.count, static_cast<int>(c.body.size())) << c.path;
        EXPECT_EQ(f.text(), c.body) << c.path;
        EXPECT_TRUE(f.untouchedFrom(f.count)) << c.path;
    }
    const auto targets = server.targets();
    ASSERT_EQ(targets.size(), 5u);
    EXPECT_EQ(targets[0], kPath);
}

INSTANTIATE_TEST_SUITE_P(HttpAndHttps, UrlFetch,
                         testing::Values(LoopbackServer::Scheme::Http, LoopbackServer::Scheme::Https),
                         [](const testing::TestParamInfo<LoopbackServer::Scheme>& info) {
                             return info.param == LoopbackServer::Scheme::Http ? "Http" : "Https";
                         });

// No reply within the deadline gives 0 and leaves the buffer as it was;
// the call returns by the deadline however the server stalls.
TEST(UrlFetchNoReply, SilentAndTricklingServersReturnByTheDeadline) {
    const auto deadline = std::chrono::seconds(PlainFetch::TOTAL_SECONDS) + std::chrono::milliseconds(1500);
    {
        LoopbackServer silent;
        silent.holdReplies();
        const auto start = std::chrono::steady_clock::now();
        const Fetched f = fetch(silent.origin());
        EXPECT_LT(std::chrono::steady_clock::now() - start, deadline);
        EXPECT_EQ(f.count, 0);
        EXPECT_TRUE(f.untouchedFrom(0));
        silent.releaseReplies();
    }
    {
        // A byte every 100 ms: the minimum rate of the bulk transfers would
        // let it run; the overall deadline does not.
        LoopbackServer trickling;
        trickling.setTrickle(kPath, std::string(100, 't'), std::chrono::milliseconds(100));
        const auto start = std::chrono::steady_clock::now();
        const Fetched f = fetch(trickling.origin());
        EXPECT_LT(std::chrono::steady_clock::now() - start, deadline);
        EXPECT_EQ(f.count, 0);
        EXPECT_TRUE(f.untouchedFrom(0));
    }
}

TEST(UrlFetchNoReply, ClosedPortAndUntrustedCertificateGiveZero) {
    LoopbackServer closed;
    const std::string closedOrigin = closed.origin();
    closed.stop();
    LoopbackServer untrusted(LoopbackServer::Scheme::Https);
    untrusted.setReply(kPath, "2024.5.9067.17932");
    for (const std::string& origin : {closedOrigin, untrusted.origin()}) {
        const Fetched f = fetch(origin);
        EXPECT_EQ(f.count, 0) << origin;
        EXPECT_TRUE(f.untouchedFrom(0)) << origin;
    }
    EXPECT_TRUE(untrusted.targets().empty());
}

// Addresses that are not an origin and a path, or that would reach another
// server than the origin names, are refused before anything is sent.
TEST(UrlFetchRefused, NullsOtherSchemesAndForeignAddressesSendNothing) {
    LoopbackServer server;
    server.setReply(kPath, "2024.5.9067.17932");
    const std::string port = std::to_string(server.port());
    char out[FERROX_URL_DATA_MAX];
    EXPECT_EQ(getURLData(nullptr, kPath, out), 0);
    EXPECT_EQ(getURLData(server.origin().c_str(), nullptr, out), 0);
    EXPECT_EQ(getURLData(server.origin().c_str(), kPath, nullptr), 0);
    const struct {
        std::string host;
        const char* path;
    } refused[] = {
        {"ftp://127.0.0.1:" + port, kPath},
        {"127.0.0.1:" + port, kPath},                      // no scheme
        {"http://user@127.0.0.1:" + port, kPath},          // user info
        {"http://user:PASSWD9@127.0.0.1:" + port, "/a?X-Signature=SECRETSIG1"},
        {"http://127.0.0.1:" + port + "/x", kPath},        // a path in the origin
        {"http://127.0.0.1:" + port + "x", kPath},         // not a port
        {"http://127.0.0.1:" + port, "@evil/x"},           // would change the host
        {"http://127.0.0.1:" + port, ""},                  // no path
        {"http://127.0.0.1:" + port, "/a\r\nX-Evil: 1"},   // control bytes
    };
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (const auto& r : refused) {
        const Fetched f = fetch(r.host, r.path);
        EXPECT_EQ(f.count, 0) << r.host << " " << r.path;
        EXPECT_TRUE(f.untouchedFrom(0)) << r.host;
    }
    const std::string printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    // Neither a password nor a query is ever printed.
    EXPECT_EQ(printed.find("PASSWD9"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("SECRETSIG1"), std::string::npos) << printed;
    EXPECT_TRUE(server.targets().empty());
}

}  // namespace
