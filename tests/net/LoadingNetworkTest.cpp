// loadPointCloudNetwork against a real loopback server that serves a real
// KTR file: what the server is asked, what the engine builds from the
// replies (compared with the same file opened locally), and hostile or
// missing servers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FerroxEngine.h"
#include "net/Network.h"
#include "net/RequestLimits.h"
#include "settings/NodeBudget.h"
#include "support/CloudServiceImitation.h"
#include "support/LoadFixtures.h"
#include "support/StreamingFixture.h"
#include "support/TestTime.h"
#include "tree/KTRNode.h"

namespace {

struct NodePoints {
    std::vector<double> xyz;
    std::vector<unsigned char> attributes;
    int count = 0;
};

NodePoints nodePoints(int id, int node) {
    NodePoints p;
    const int n = getNodePointCount(id, node);
    p.xyz.assign(size_t(n) * 3, 0.0);
    p.attributes.assign(size_t(n) * 5, 0);
    p.count = getNodePoints(p.xyz.data(), p.attributes.data(), id, node, false);
    return p;
}

std::vector<char> treeOf(int id) {
    std::vector<char> tree(size_t(getNodeCount(id)) * 3);
    getTreeStructure(id, tree.data());
    return tree;
}

class LoadingNetwork : public testing::Test {
protected:
    // Clouds are closed before their servers stop: a server waits for the
    // keep-alive connections that are still open.
    void TearDown() override {
        reset();
        fixtures.clear();
        Network::setExtraTrustedCertificates("");
        NodeBudget::setBudgetBytes(0);
        RequestLimits::setBoundForTesting(0, 0);
    }

    StreamingFixture& serve(int version, int levels, int pointsPerNode,
                            LoopbackServer::Scheme scheme = LoopbackServer::Scheme::Http) {
        fixtures.push_back(std::make_unique<StreamingFixture>(version, levels, pointsPerNode, scheme));
        return *fixtures.back();
    }

    // Loads url with standard output captured into printed.
    int load(const std::wstring& url) {
        testing::internal::CaptureStdout();
        const int id = loadPointCloudNetwork(url.c_str());
        printed = testing::internal::GetCapturedStdout();
        return id;
    }

    std::string printed;
    std::vector<std::unique_ptr<StreamingFixture>> fixtures;
};

class StreamedVersion : public LoadingNetwork, public testing::WithParamInterface<int> {};

TEST_P(StreamedVersion, AsksInfoThenTreeThenNodesAndMatchesTheLocalFile) {
    StreamingFixture& fixture = serve(GetParam(), 3, 40);
    const int local = loadPointCloudFile(fixture.file().widePath().c_str());
    ASSERT_EQ(local, 0);
    const int streamed = load(fixture.url());
    ASSERT_EQ(streamed, 1) << printed;
    EXPECT_EQ(fixture.server().targets(),
              (std::vector<std::string>{fixture.target("?info"), fixture.target("?tree")}));
    EXPECT_NE(printed.find("{\"BoundingBox\":[0,0,0,100,100,100],\"Nodes\":7,"), std::string::npos) << printed;

    EXPECT_EQ(getNodeCount(streamed), 7);
    EXPECT_EQ(getPointCount(streamed), getPointCount(local));
    double localBox[6], streamedBox[6];
    getBoundingBox(local, localBox);
    getBoundingBox(streamed, streamedBox);
    EXPECT_EQ(std::memcmp(localBox, streamedBox, sizeof localBox), 0);
    EXPECT_EQ(treeOf(streamed), treeOf(local));
    EXPECT_TRUE(headerChanged(streamed));
    EXPECT_FALSE(headerChanged(streamed));
    EXPECT_FALSE(headerChanged(local));

    fixture.server().clearRequests();
    const NodePoints seventh = nodePoints(streamed, 6);
    EXPECT_EQ(fixture.server().targets(), std::vector<std::string>{fixture.target("?node=6")});
    for (int node = 0; node < 7; ++node) {
        const NodePoints a = nodePoints(local, node), b = nodePoints(streamed, node);
        EXPECT_EQ(b.count, 40) << node;
        EXPECT_EQ(a.count, b.count) << node;
        EXPECT_EQ(a.xyz, b.xyz) << node;
        EXPECT_EQ(a.attributes, b.attributes) << node;
    }
    EXPECT_EQ(seventh.xyz, nodePoints(local, 6).xyz);
}

INSTANTIATE_TEST_SUITE_P(Versions, StreamedVersion, testing::Values(17, 18));

TEST_F(LoadingNetwork, NodeSevenIsAskedForByItsDecimalIndex) {
    StreamingFixture& fixture = serve(17, 4, 5);
    const int id = load(fixture.url());
    ASSERT_EQ(id, 0) << printed;
    fixture.server().clearRequests();
    EXPECT_EQ(nodePoints(id, 7).count, 5);
    EXPECT_EQ(nodePoints(id, 12).count, 5);
    EXPECT_EQ(fixture.server().targets(),
              (std::vector<std::string>{"/clouds/my%20cloud.ktr?node=7", "/clouds/my%20cloud.ktr?node=12"}));
}

TEST_F(LoadingNetwork, PointCountOfFiveBillionIsKeptWhole) {
    StreamingFixture& fixture = serve(17, 1, 3);
    fixture.server().setReply(fixture.target("?info"),
                              R"({"BoundingBox":[0,0,0,100,100,100],"Nodes":1,"Version":17,)"
                              R"("Points":5000000000,"Reserved":0})");
    const int id = load(fixture.url());
    ASSERT_EQ(id, 0) << printed;
    char header[124];
    getHeader(id, header);
    int64_t points;
    std::memcpy(&points, header + 12, sizeof points);
    EXPECT_EQ(points, 5000000000LL);
    EXPECT_NE(printed.find("POINTS: 5000000000\n"), std::string::npos) << printed;
}

// Every reply below is refused with -1, without a crash or a read past a
// buffer (the suite also runs under AddressSanitizer).
struct HostileReply {
    const char* name;
    const char* info;      // null: the file's own info
    int treeBytes;         // -1: the file's own tree; else that many bytes of 3-byte records
    unsigned char flags;   // the flags of every record, each with point count 1
    const char* printed;   // a part of what the loader prints
};

void PrintTo(const HostileReply& r, std::ostream* os) { *os << r.name; }

const char* const VALID_INFO = R"({"BoundingBox":[0,0,0,100,100,100],"Nodes":3,"Version":17,"Points":3,"Reserved":0})";

class HostileServer : public LoadingNetwork, public testing::WithParamInterface<HostileReply> {};

TEST_P(HostileServer, IsRefused) {
    const HostileReply& c = GetParam();
    StreamingFixture& fixture = serve(17, 2, 1);
    if (c.info) fixture.server().setReply(fixture.target("?info"), c.info);
    if (c.treeBytes >= 0) {
        std::string tree;
        for (int i = 0; i < c.treeBytes; ++i) tree.push_back(static_cast<char>(i % 3 == 0 ? c.flags : i % 3 == 1));
        fixture.server().setReply(fixture.target("?tree"), tree);
    }
    EXPECT_EQ(load(fixture.url()), -1);
    EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
    EXPECT_EQ(getNodeCount(0), 0);
}

const std::string PADDED_INFO = std::string(VALID_INFO) + std::string(1024 - std::strlen(VALID_INFO), ' ');
// Objects 170 deep, inside the 1024-byte cap: past the engine's nesting limit.
const std::string DEEP_INFO = CloudServiceImitation::nestedJson(false, 170);

INSTANTIATE_TEST_SUITE_P(
    Replies, HostileServer,
    testing::Values(
        HostileReply{"NodesNotInteger", R"({"BoundingBox":[0,0,0,1,1,1],"Nodes":3.5,"Version":17,"Points":3,"Reserved":0})",
                     -1, 0, "\"Nodes\" is not a JSON integer"},
        HostileReply{"PointsAsText", R"({"BoundingBox":[0,0,0,1,1,1],"Nodes":3,"Version":17,"Points":"3","Reserved":0})",
                     -1, 0, "\"Points\" is not a JSON integer"},
        HostileReply{"ReservedMissing", R"({"BoundingBox":[0,0,0,1,1,1],"Nodes":3,"Version":17,"Points":3})", -1, 0,
                     "\"Reserved\" is not a JSON integer"},
        HostileReply{"NodesBeyond32Bits",
                     R"({"BoundingBox":[0,0,0,1,1,1],"Nodes":4294967299,"Version":17,"Points":3,"Reserved":0})", -1, 0,
                     "\"Nodes\" is not a 32-bit JSON integer"},
        HostileReply{"FiveBounds", R"({"BoundingBox":[0,0,0,1,1],"Nodes":3,"Version":17,"Points":3,"Reserved":0})", -1,
                     0, "\"BoundingBox\" is not a JSON array"},
        HostileReply{"BoundAsText", R"({"BoundingBox":[0,0,0,1,"1",1],"Nodes":3,"Version":17,"Points":3,"Reserved":0})",
                     -1, 0, "\"BoundingBox\" is not a JSON array"},
        HostileReply{"InfiniteBound",
                     R"({"BoundingBox":[0,0,0,1e999,1,1],"Nodes":3,"Version":17,"Points":3,"Reserved":0})", -1, 0,
                     "the header is not valid"},
        HostileReply{"NotAnObject", "[1,2,3]", -1, 0, "Info reply is not a JSON object"},
        HostileReply{"NotJson", "{\"BoundingBox\":", -1, 0, "the header is not valid"},
        HostileReply{"TrailingBytes", R"({"BoundingBox":[0,0,0,1,1,1],"Nodes":3,"Version":17,"Points":3,"Reserved":0}x)",
                     -1, 0, "the header is not valid"},
        HostileReply{"EmptyInfo", "", -1, 0, "the header is not valid"},
        HostileReply{"Info1024Bytes", PADDED_INFO.c_str(), -1, 0, "the header is not valid"},
        HostileReply{"DeeplyNestedInfo", DEEP_INFO.c_str(), -1, 0, "the header is not valid"},
        HostileReply{"NoNodes", R"({"BoundingBox":[0,0,0,1,1,1],"Nodes":0,"Version":17,"Points":3,"Reserved":0})", -1,
                     0, "the header is not valid"},
        HostileReply{"ShortTree", VALID_INFO, 8, 4, "Tree reply of 8 bytes, expected 9"},
        HostileReply{"LongTree", VALID_INFO, 10, 4, "expected 9"},
        HostileReply{"FlagsDescribeMoreNodes", VALID_INFO, 9, 3 | 4, "more nodes than the node table holds"}),
    [](const testing::TestParamInfo<HostileReply>& info) { return std::string(info.param.name); });

TEST_F(LoadingNetwork, InfoOf1024BytesIsNotFollowedByATreeRequest) {
    StreamingFixture& fixture = serve(17, 2, 1);
    fixture.server().setReply(fixture.target("?info"), PADDED_INFO);
    EXPECT_EQ(load(fixture.url()), -1);
    EXPECT_EQ(fixture.server().targets(), std::vector<std::string>{fixture.target("?info")});
    // One byte less is a sound reply.
    fixture.server().setReply(fixture.target("?info"), PADDED_INFO.substr(0, 1023));
    EXPECT_EQ(load(fixture.url()), 0) << printed;
}

TEST_F(LoadingNetwork, OneByteNodeReplyFailsTheReadAndIsNotALoad) {
    StreamingFixture& fixture = serve(17, 2, 4);
    const int id = load(fixture.url());
    ASSERT_EQ(id, 0) << printed;
    fixture.server().setReply(fixture.target("?node=1"), "x");
    EXPECT_EQ(nodePoints(id, 1).count, 0);
    EXPECT_EQ(nodePoints(id, 2).count, 4);

    StreamingFixture::viewEverything(true);
    EXPECT_FALSE(LoadFixtures::node(id, 1)->getGPUBatch(0).holdsData());
    EXPECT_TRUE(LoadFixtures::node(id, 0)->getGPUBatch(0).holdsData());
    EXPECT_TRUE(LoadFixtures::node(id, 2)->getGPUBatch(0).holdsData());
}

TEST_F(LoadingNetwork, AnErrorReplyOfANodesLengthIsNotItsPoints) {
    StreamingFixture& fixture = serve(17, 2, 4);
    const int id = load(fixture.url());
    ASSERT_EQ(id, 0) << printed;
    fixture.server().setHandler(
        [handler = fixture.handler(), failing = fixture.target("?node=1")](const httplib::Request& req,
                                                                           httplib::Response& res) {
            handler(req, res);
            if (req.target == failing) res.status = 500;
        });
    testing::internal::CaptureStdout();
    EXPECT_EQ(nodePoints(id, 1).count, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Reply refused (status 500)\n");
    EXPECT_EQ(nodePoints(id, 2).count, 4);
}

TEST_F(LoadingNetwork, ClosedPortGivesMinusOneAndTheLibraryError) {
    std::wstring url;
    {
        LoopbackServer server;
        url = server.url("/a.ktr");
    }
    EXPECT_EQ(load(url), -1);
    EXPECT_EQ(printed.rfind("Couldn't connect to server (7)\n", 0), 0u) << printed;
}

// A refused URL is never printed: its user information may hold a
// password, its query a signature. The message names the part.
TEST_F(LoadingNetwork, ARefusedUrlSaysWhichPartAndShowsNoSecret) {
    LoopbackServer server;
    const std::wstring port = std::to_wstring(server.port());
    const std::pair<std::wstring, std::string> cases[] = {
        {L"http://127.0.0.1/a.ktr?X-Signature=SECRETSIG1", "no port"},
        {L"http://user:PASSWD9@127.0.0.1:" + port + L"/a.ktr?X-Signature=SECRETSIG1", "user information"},
        {L"http://user:PASSWD9@127.0.0.1/a.ktr", "user information"},
        {L"http://127.0.0.1:" + port + L"?X-Signature=SECRETSIG1", "no path"},
    };
    for (const auto& [url, part] : cases) {
        EXPECT_EQ(load(url), -1);
        EXPECT_EQ(printed, "Unsupported URL (" + part + ")\n");
    }
    EXPECT_TRUE(server.targets().empty());
    EXPECT_EQ(loadPointCloudNetwork(nullptr), -1);
}

TEST_F(LoadingNetwork, HttpsStreamsWhenTrustedAndIsRefusedOtherwise) {
    StreamingFixture& fixture = serve(18, 2, 3, LoopbackServer::Scheme::Https);
    EXPECT_EQ(load(fixture.url()), -1);
    EXPECT_NE(printed.find("SSL peer certificate or SSH remote key was not OK (60)"), std::string::npos) << printed;
    EXPECT_TRUE(fixture.server().targets().empty());

    Network::setExtraTrustedCertificates(fixture.server().authorityFile());
    const int id = load(fixture.url());
    ASSERT_EQ(id, 0) << printed;
    EXPECT_EQ(getPointCount(id), 9);
    EXPECT_EQ(nodePoints(id, 2).count, 3);
}

size_t requestsFor(LoopbackServer& server, const std::string& target) {
    size_t n = 0;
    for (const std::string& t : server.targets()) n += t == target;
    return n;
}

bool allLoaded(int id) {
    for (int i = 0, n = LoadFixtures::nodeCount(id); i < n; ++i)
        if (!LoadFixtures::node(id, i)->getGPUBatch(0).holdsData()) return false;
    return true;
}

// A server that sends its reply a byte at a time: each request ends by its
// own deadline, and none of them is a load.
struct TrickledReply {
    const char* query;
    int seconds;  // the deadline that ends it
};

void PrintTo(const TrickledReply& r, std::ostream* os) { *os << r.query; }

class TrickledServer : public LoadingNetwork, public testing::WithParamInterface<TrickledReply> {};

TEST_P(TrickledServer, EndsTheRequestByItsDeadline) {
    const TrickledReply& c = GetParam();
    StreamingFixture& fixture = serve(17, 4, 40);  // a tree of 45 bytes: 18 s at this pace
    const std::string query = c.query;
    const std::string body = query == "?info" ? fixture.handler().info()
                             : query == "?tree" ? fixture.handler().tree()
                                                : fixture.handler().node(1);
    fixture.server().setTrickle(fixture.target(query), body, std::chrono::milliseconds(400));
    const auto start = std::chrono::steady_clock::now();
    const int id = load(fixture.url());
    if (query == "?node=1") {
        ASSERT_EQ(id, 0) << printed;
        EXPECT_EQ(nodePoints(id, 1).count, 0);
        EXPECT_EQ(nodePoints(id, 2).count, 40);
    } else {
        EXPECT_EQ(id, -1);
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::seconds(c.seconds) - std::chrono::milliseconds(500));
    EXPECT_LT(took, std::chrono::seconds(c.seconds) + TestTime::scaled(std::chrono::seconds(2)));
}

INSTANTIATE_TEST_SUITE_P(Queries, TrickledServer,
                         testing::Values(TrickledReply{"?info", int(RequestLimits::reply().totalMilliseconds / 1000)},
                                         TrickledReply{"?tree", RequestLimits::sized(0).slowSeconds},
                                         TrickledReply{"?node=1", RequestLimits::node().slowSeconds}),
                         [](const testing::TestParamInfo<TrickledReply>& info) {
                             return std::string(info.param.query + 1).substr(0, 4);
                         });

// The server sends faster than the minimum rate, so only the tree's overall
// bound, which grows with the size the info names, can end the read.
TEST_F(LoadingNetwork, ATreeSlowerThanTheFloorRateEndsByItsSizedBound) {
    // The default figures: a 300,000-byte tree gives up well within a minute.
    EXPECT_LE(RequestLimits::reply().totalMilliseconds + RequestLimits::sized(300000).totalMilliseconds, 30000);

    StreamingFixture& fixture = serve(17, 11, 1);  // 2,047 nodes: a tree of 6,141 bytes
    fixture.server().setTrickle(fixture.target("?tree"), fixture.handler().tree(), std::chrono::milliseconds(25),
                                100);  // 4,000 B/s: about 1.5 s
    RequestLimits::setBoundForTesting(8000, 0);  // a bound of 1 s
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(load(fixture.url()), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(1) + TestTime::scaled(std::chrono::milliseconds(900)));
    EXPECT_NE(printed.find("Timeout was reached (28)\n"), std::string::npos) << printed;

    RequestLimits::setBoundForTesting(2000, 0);  // a bound of 4 s
    EXPECT_EQ(load(fixture.url()), 0) << printed;
}

TEST_F(LoadingNetwork, TreeBeyondTheNodeBudgetIsRefusedBeforeItIsAskedFor) {
    StreamingFixture& fixture = serve(17, 3, 1);
    NodeBudget::setBudgetBytes(NodeBudget::bytesPerNode() * 6);
    EXPECT_EQ(load(fixture.url()), -1);
    EXPECT_NE(printed.find(NodeBudget::refusal(7)), std::string::npos) << printed;
    EXPECT_EQ(fixture.server().targets(), std::vector<std::string>{fixture.target("?info")});
    NodeBudget::setBudgetBytes(NodeBudget::bytesPerNode() * 7);
    EXPECT_EQ(load(fixture.url()), 0) << printed;
}

TEST_F(LoadingNetwork, CompressedRepliesAreNeitherAskedForNorAccepted) {
    StreamingFixture& fixture = serve(17, 2, 4);
    std::string gzipped = "?node=1";
    fixture.server().setHandler([&, handler = fixture.handler()](const httplib::Request& req, httplib::Response& res) {
        handler(req, res);
        if (req.target.size() >= gzipped.size() &&
            req.target.compare(req.target.size() - gzipped.size(), std::string::npos, gzipped) == 0)
            res.set_header("Content-Encoding", "gzip");
    });
    const int id = load(fixture.url());
    ASSERT_EQ(id, 0) << printed;
    testing::internal::CaptureStdout();
    EXPECT_EQ(nodePoints(id, 1).count, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Encoded reply refused\n");
    EXPECT_EQ(nodePoints(id, 2).count, 4);
    for (const LoopbackServer::Received& r : fixture.server().requests())
        EXPECT_EQ(r.headers.count("Accept-Encoding"), 0u) << r.target;

    gzipped = "?info";
    EXPECT_EQ(load(fixture.url()), -1);
    EXPECT_NE(printed.find("Encoded reply refused\n"), std::string::npos) << printed;
}

TEST_F(LoadingNetwork, FailedNodeWaitsBeforeItIsAskedForAgain) {
    StreamingFixture& fixture = serve(17, 2, 4);
    const int id = load(fixture.url());
    ASSERT_EQ(id, 0) << printed;
    const std::string target = fixture.target("?node=1");
    fixture.server().setReply(target, "x");
    for (int frame = 0; frame < 5; ++frame) StreamingFixture::viewEverything(true);
    EXPECT_EQ(requestsFor(fixture.server(), target), 1u);
    EXPECT_FALSE(LoadFixtures::node(id, 1)->getGPUBatch(0).holdsData());
    EXPECT_TRUE(LoadFixtures::node(id, 2)->getGPUBatch(0).holdsData());

    // Once the server mends and the first wait (one second) is over, the
    // next camera job loads it.
    fixture.server().setReply(target, fixture.handler().node(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    StreamingFixture::viewEverything(true);
    EXPECT_EQ(requestsFor(fixture.server(), target), 2u);
    EXPECT_TRUE(allLoaded(id));
}

TEST_F(LoadingNetwork, ConnectionsTheServerClosedWhileIdleAreReopenedOverHttps) {
    StreamingFixture& fixture = serve(18, 3, 30, LoopbackServer::Scheme::Https);
    Network::setExtraTrustedCertificates(fixture.server().authorityFile());
    const int id = load(fixture.url());
    ASSERT_EQ(id, 0) << printed;
    StreamingFixture::viewEverything(true);
    ASSERT_TRUE(allLoaded(id));
    // The loopback server closes keep-alive connections idle for 2 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(2600));
    LoadFixtures::node(id, 0)->unload(true);
    testing::internal::CaptureStdout();
    StreamingFixture::viewEverything(true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(allLoaded(id));
}

TEST_F(LoadingNetwork, ControlBytesInTheUrlAreRefused) {
    LoopbackServer server;
    EXPECT_EQ(load(server.url("/a.ktr\r\nX-Injected: 1")), -1);
    EXPECT_EQ(printed, "Unsupported URL (control character)\n");
    EXPECT_EQ(load(server.url("/a\x7f.ktr")), -1);
    EXPECT_TRUE(server.targets().empty());
}

}  // namespace
