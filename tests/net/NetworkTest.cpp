// The streaming client's URL parsing and requests against a real loopback
// server: exact targets, reply bodies of every length, unreachable, silent
// and untrusted servers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/Cores.h"
#include "net/Network.h"
#include "net/TrustedCertificates.h"
#include "support/LoopbackServer.h"
#include "support/TempFolder.h"
#include "support/TestTime.h"

namespace {

// Each part is read back as a narrow string. The space in the wide path comes back as %20, and the
// client count matches hardwareThreads(), one client per hardware thread.
TEST(NetworkUrl, SplitsSchemeHostPortAndPathWithSpacesEncoded) {
    Network network(L"http://127.0.0.1:8080/clouds/my cloud.ktr");
    EXPECT_EQ(network.getScheme(), "http");
    EXPECT_EQ(network.getHost(), "127.0.0.1");
    EXPECT_EQ(network.getPort(), "8080");
    EXPECT_EQ(network.getPath(), "/clouds/my%20cloud.ktr");
    EXPECT_EQ(network.getClientCount(), static_cast<size_t>(hardwareThreads()));
}

TEST(NetworkUrl, RefusesWhatItCannotAddress) {
    // Every URL below must make the constructor throw std::invalid_argument. Ports 0 and 65536
    // together show that the accepted range is 1 to 65535.
    const wchar_t* bad[] = {
        L"127.0.0.1:8080/a.ktr",          // no scheme
        L"ftp://127.0.0.1:21/a.ktr",      // not http(s)
        L"http://127.0.0.1/a.ktr",        // no port
        L"http://127.0.0.1:8080",         // no path
        L"http://127.0.0.1:0/a.ktr",      // port 0
        L"http://127.0.0.1:65536/a.ktr",  // port too large
        L"http://127.0.0.1:80x/a.ktr",    // port not a number
        L"http://:8080/a.ktr",            // no host
        L"http://user@host:8080/a.ktr",   // not a plain host
        L"http://a?b:8080/a.ktr",         // the library would read the host differently
    };
    // On failure the URL's length is printed, so the output shows which case passed without
    // printing the wide string itself.
    for (const wchar_t* url : bad) EXPECT_THROW(Network{url}, std::invalid_argument) << std::wstring(url).size();
}

TEST(NetworkQuery, SendsPathPlusQueryAndCopiesTheBody) {
    LoopbackServer server;
    // The reply is registered under the encoded target, so a match proves the query is appended to
    // the path after the space is encoded.
    server.setReply("/clouds/my%20cloud.ktr?node=7", "seventeen bytes!!");
    Network network(server.url("/clouds/my cloud.ktr"));

    char out[32];
    // The '#' fill makes any write past the 17 requested bytes show up at out[17].
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(network.processQuery("?node=7", out, 17), 17);
    EXPECT_EQ(std::string(out, 17), "seventeen bytes!!");
    EXPECT_EQ(out[17], '#');
    // Exactly one target reached the server, so a successful query is sent once with no retry.
    EXPECT_EQ(server.targets(), std::vector<std::string>{"/clouds/my%20cloud.ktr?node=7"});
}

TEST(NetworkQuery, LongBodyWritesNoMoreThanCapacityAndReportsAWrongLength) {
    LoopbackServer server;
    server.setReply("/a.ktr?node=1", std::string(100000, 'x'));
    server.setReply("/a.ktr?node=2", "");
    Network network(server.url("/a.ktr"));

    std::vector<char> out(40, '#');
    // A 100000-byte body meets a 34-byte capacity. The result is larger than 34, so the caller can
    // see the length was wrong, yet only 34 bytes are written and the six bytes after them keep
    // their '#'.
    EXPECT_GT(network.processQuery("?node=1", out.data(), 34), 34);
    EXPECT_EQ(std::string(out.data(), 34), std::string(34, 'x'));
    EXPECT_EQ(std::string(out.data() + 34, 6), "######");
    // The dropped connection is replaced: the next query works.
    EXPECT_EQ(network.processQuery("?node=2", out.data(), 34), 0);
    EXPECT_EQ(server.targets().size(), 2u);
}

// An error page is never data, however well its length fits.
TEST(NetworkQuery, OnlyA2xxReplyIsData) {
    LoopbackServer server;
    // The handler captures status by reference, so each pass of the loops below changes the code
    // of the next reply.
    int status = 500;
    server.setHandler([&status](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_content("abc", "text/plain");
    });
    Network network(server.url("/a.ktr"));
    // 300 is refused along with 500 and 404, so anything outside 2xx is refused, not only errors.
    // Each refusal returns 0 and prints one line on standard output.
    for (int refused : {500, 404, 300}) {
        status = refused;
        char out[3] = {};
        testing::internal::CaptureStdout();
        EXPECT_EQ(network.processQuery("?info", out, 3), 0) << refused;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Reply refused (status " + std::to_string(refused) + ")\n");
        // The buffer starts zeroed and stays zeroed, so a refused body is never copied in, even
        // though "abc" fits the three bytes exactly.
        EXPECT_EQ(std::string(out, 3), std::string(3, '\0'));
    }
    // 203 is accepted as well as 200, so the whole 2xx range counts as data.
    for (int accepted : {200, 203}) {
        status = accepted;
        char out[3];
        EXPECT_EQ(network.processQuery("?info", out, 3), 3) << accepted;
    }
}

TEST(NetworkQuery, ClosedPortPrintsTheLibraryErrorAndReturnsZero) {
    auto server = std::make_unique<LoopbackServer>();
    const std::wstring url = server->url("/a.ktr");
    // Stopping the server after taking its URL leaves a loopback port with nothing listening on
    // it.
    server->stop();
    Network network(url);
    char out[8];
    testing::internal::CaptureStdout();
    EXPECT_EQ(network.processQuery("?info", out, 8), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Couldn't connect to server (7)\n");
}

TEST(NetworkQuery, NetworkStateOffSendsNothing) {
    LoopbackServer server;
    Network network(server.url("/a.ktr"));
    // With the state off, the query returns 0 and the server's target list stays empty, so no
    // connection was made.
    network.setNetworkState(false);
    char out[8];
    EXPECT_EQ(network.processQuery("?info", out, 8), 0);
    EXPECT_TRUE(server.targets().empty());
}

TEST(NetworkQuery, ThrowingRequestIsReportedOnStandardErrorAsFailed) {
    LoopbackServer server;
    server.setReply("/a.ktr?tree", "abc");
    Network network(server.url("/a.ktr"));
    testing::internal::CaptureStderr();
    // The sink throws on its first chunk. processQuery catches the exception, prints it on
    // standard error and returns 0 instead of letting it escape.
    BodySink sink([](const char*, size_t) -> bool { throw std::runtime_error("disk full"); }, 3);
    const long long n = network.processQuery("?tree", sink, RequestLimits::sized(3));
    EXPECT_EQ(n, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Request failed, error: disk full\n");
    // The client was released: the pool still serves.
    char out[3];
    EXPECT_EQ(network.processQuery("?tree", out, 3), 3);
}

TEST(NetworkQuery, SilentServerGivesUpWithinTheTimeOut) {
    LoopbackServer server;
    // Held replies keep the handler from answering, so the only way out is the client's own
    // timeout.
    server.holdReplies();
    Network network(server.url("/a.ktr"));
    char out[8];
    const auto start = std::chrono::steady_clock::now();
    testing::internal::CaptureStdout();
    EXPECT_EQ(network.processQuery("?info", out, 8), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Timeout was reached (28)\n");
    const auto waited = std::chrono::steady_clock::now() - start;
    // The wait is bounded by the node limit's slowSeconds plus a scaled two-second margin.
    EXPECT_LT(waited, std::chrono::seconds(RequestLimits::node().slowSeconds) + TestTime::scaled(std::chrono::seconds(2)));
    // Releasing the held replies lets the handler return, so the server can stop when the test
    // ends.
    server.releaseReplies();
}

class NetworkTls : public testing::Test {
protected:
    // The extra trust is set through a static call and would carry over into later tests, so it is
    // cleared after each one.
    void TearDown() override { Network::setExtraTrustedCertificates(""); }
};

TEST_F(NetworkTls, TrustedTestAuthorityServesOverHttps) {
    LoopbackServer server(LoopbackServer::Scheme::Https);
    server.setReply("/a.ktr?info", "{}");
    // Only the server's own authority file is added; with it the two-byte reply arrives over
    // HTTPS.
    Network::setExtraTrustedCertificates(server.authorityFile());
    Network network(server.url("/a.ktr"));
    char out[2];
    EXPECT_EQ(network.processQuery("?info", out, 2), 2);
}

TEST_F(NetworkTls, UntrustedCertificateGetsNoReply) {
    LoopbackServer server(LoopbackServer::Scheme::Https);
    LoopbackServer other(LoopbackServer::Scheme::Https);  // a different authority
    server.setReply("/a.ktr?info", "{}");
    // An authority of the same name but another key fails on the
    // certificate's signature, which the library reports as a failed
    // handshake.
    const std::pair<std::string, std::string> cases[] = {
        {std::string(), "SSL peer certificate or SSH remote key was not OK (60)\n"},
        {other.authorityFile(), "SSL connect error (35)\n"},
    };
    // Two cases. With no extra trust the certificate is rejected; with another server's authority
    // the handshake fails. In both cases the query returns 0.
    for (const auto& [trust, line] : cases) {
        Network::setExtraTrustedCertificates(trust);
        Network network(server.url("/a.ktr"));
        char out[2];
        testing::internal::CaptureStdout();
        EXPECT_EQ(network.processQuery("?info", out, 2), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), line);
    }
    // No target reached the handler in either case, so each failure happened before the request
    // was sent.
    EXPECT_TRUE(server.targets().empty());
}

// The system's bundle is parsed by the engine once and given to every
// connection; a bundle that cannot give a certificate leaves the client
// library to read its own.
TEST(TrustedCertificatesBundle, ReadsEveryCertificateBlockAndNothingElse) {
    LoopbackServer server(LoopbackServer::Scheme::Https);
    TempFolder folder;
    const std::string empty = folder.path() + "/empty-bundle.pem";
    const std::string mixed = folder.path() + "/mixed-bundle.pem";
    // Opening and closing the stream leaves a zero-length file.
    std::ofstream(empty).close();
    // A revocation-list block placed ahead of the authority's certificate shows that readBundle
    // skips blocks that are not certificates.
    std::ofstream(mixed) << "-----BEGIN X509 CRL-----\nAAAA\n-----END X509 CRL-----\n"
                         << std::ifstream(server.authorityFile()).rdbuf();

    EXPECT_NE(TrustedCertificates::readBundle(server.authorityFile()), nullptr);
    EXPECT_NE(TrustedCertificates::readBundle(mixed), nullptr);
    // An empty file, a missing file and an empty path each give nullptr.
    EXPECT_EQ(TrustedCertificates::readBundle(empty), nullptr);
    EXPECT_EQ(TrustedCertificates::readBundle(folder.path() + "/no-such-bundle.pem"), nullptr);
    EXPECT_EQ(TrustedCertificates::readBundle(""), nullptr);
}

}  // namespace
