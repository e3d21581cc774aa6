// Cloud files against a loopback content server that serves real KTR files
// by ranged GETs: what the server is asked, what the engine builds from the
// replies (compared with the same file opened locally), the node block
// cache, and hostile or missing servers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FerroxEngine.h"
#include "capi/CloudFileLoader.h"
#include "format/KTRHeader.h"
#include "net/DataCache.h"
#include "net/FileS3.h"
#include "net/RangedReadPool.h"
#include "net/RequestLimits.h"
#include "net/ServiceEndpoints.h"
#include "settings/NodeBudget.h"
#include "support/ContentServer.h"
#include "support/LoadFixtures.h"
#include "support/NodePoints.h"
#include "support/ServiceSettingsScope.h"
#include "support/TempFile.h"
#include "support/TestTime.h"
#include "tree/KTRNode.h"

namespace {

// Both cloudBytes and TABLE_END depend on this level count, so changing it changes the node count
// that every range and point count below expects.
constexpr int LEVELS = 7;  // 127 nodes
// The offset one past the last node-table byte. The open reads from byte 0 up to TABLE_END - 1, so
// the table read takes in the header again.
constexpr int TABLE_END = KTRHeader::HEADER_LENGTH + 127 * 14;

// Only pointsPerNode varies between the files the tests build. 30 and 31 give two files with the
// same tree shape but different points and node table.
std::vector<uint8_t> cloudBytes(int pointsPerNode) {
    const double box[6] = {0, 0, 0, 100, 100, 100};
    return LoadFixtures::balancedTree(17, box, LEVELS, pointsPerNode, false).bytes();
}

// Both ends are inclusive, as in an HTTP Range header, so rangeOf(0, 123) names 124 bytes.
std::string rangeOf(long long first, long long last) {
    return "bytes=" + std::to_string(first) + "-" + std::to_string(last);
}

// Each test gets its own content server, whose request log is what most assertions inspect.
class CloudFile : public testing::Test {
protected:
    // Cached node blocks outlive their cloud, so an earlier test's blocks under the same name
    // could otherwise answer reads here.
    void SetUp() override { dataCache.Clear(); }
    // The engine is reset before the cache is cleared. The node budget and the request bound go
    // back to 0 because some tests change them.
    void TearDown() override {
        reset();
        dataCache.Clear();
        NodeBudget::setBudgetBytes(0);
        RequestLimits::setBoundForTesting(0, 0);
    }

    // Stores bytes at path and opens them as a cloud called name, with
    // standard output captured into printed.
    int open(const std::wstring& name, const std::string& path, const std::vector<uint8_t>& bytes) {
        // put replaces whatever was stored at path, which the tests that store a file again under
        // its name rely on.
        server.put(path, bytes);
        return openUrl(name, server.signedUrl(path));
    }
    // Standard output is captured so tests can check the engine's messages. The id is -1 when the
    // open is refused.
    int openUrl(const std::wstring& name, const std::string& url) {
        testing::internal::CaptureStdout();
        const int id = openCloudFileFromSignedUrl(name, url);
        printed = testing::internal::GetCapturedStdout();
        return id;
    }

    ContentServer server;
    std::string printed;
};

TEST_F(CloudFile, ReadsHeaderAndTableThenNodesAndMatchesTheLocalFile) {
    const std::vector<uint8_t> bytes = cloudBytes(30);
    TempFile local("cloud.ktr", bytes);
    const int localId = loadPointCloudFile(local.widePath().c_str());
    // The local file was opened first and took id 0, so the cloud is expected as id 1.
    const int id = open(L"bridge.ktr", "/u/bridge.ktr", bytes);
    ASSERT_EQ(localId, 0);
    ASSERT_EQ(id, 1) << printed;
    // 127 nodes of 30 points each give 3,810 points.
    EXPECT_NE(printed.find("NODES: 127\nPOINTS: 3810\n"), std::string::npos);
    // An open makes exactly two ranged reads and no node reads: the header alone (bytes 0 to 123),
    // then the header and table together from byte 0.
    EXPECT_EQ(server.ranges("/u/bridge.ktr"), (std::vector<std::string>{rangeOf(0, 123), rangeOf(0, TABLE_END - 1)}));
    EXPECT_EQ(getNodeCount(id), 127);
    EXPECT_EQ(getPointCount(id), getPointCount(localId));
    // The root, a node at each of the first and second levels, and the last node are compared.
    for (int node : {0, 1, 57, 126}) EXPECT_EQ(nodePointsOf(id, node), nodePointsOf(localId, node)) << node;

    // Every request carries the content type and the service's origin.
    for (const auto& request : server.server().requests()) {
        EXPECT_EQ(request.headers.find("Origin")->second, "https://app.test");
        EXPECT_EQ(request.headers.find("Content-Type")->second, "application/octet-stream");
    }
}

TEST_F(CloudFile, NodeBlocksComeFromTheCacheButNodeZeroIsAlwaysFetched) {
    const int id = open(L"bridge.ktr", "/u/bridge.ktr", cloudBytes(30));
    ASSERT_EQ(id, 0) << printed;
    const size_t afterOpen = server.ranges("/u/bridge.ktr").size();
    // The first read of node 57 goes to the server, and the repeat must come from the cache, so
    // the range count grows by exactly one.
    const std::vector<double> first = nodePointsOf(id, 57);
    EXPECT_EQ(nodePointsOf(id, 57), first);
    EXPECT_EQ(server.ranges("/u/bridge.ktr").size(), afterOpen + 1);
    // Node 0 is read twice and both reads reach the server, adding two ranges: afterOpen + 1 + 2.
    nodePointsOf(id, 0);
    nodePointsOf(id, 0);
    EXPECT_EQ(server.ranges("/u/bridge.ktr").size(), afterOpen + 3);

    // Cached blocks outlive their cloud: the same file opened again under
    // its name reads node 57 from memory.
    closePointCloud(id);
    const int again = openUrl(L"bridge.ktr", server.signedUrl("/u/bridge.ktr"));
    ASSERT_EQ(again, 0);
    // Cleared after the second open, so only node reads are counted. Node 57 must come from memory
    // with no request.
    server.clearRequests();
    EXPECT_EQ(nodePointsOf(again, 57), first);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(CloudFile, CacheKeyNamesTheCloudTheNodeAndTheTablesDigest) {
    server.put("/u/bridge.ktr", cloudBytes(30));
    FileS3 file(L"bridge.ktr", server.signedUrl("/u/bridge.ktr"));
    // The header and table are fetched before the key is built, since the test name says the key
    // holds the table's digest.
    file.fetchHeader();
    const std::wstring key = file.cacheKey(57);
    EXPECT_EQ(key.rfind(L"bridge.ktr_57_", 0), 0u);
    // The key is the text "bridge.ktr_57_" followed by exactly 64 more characters.
    EXPECT_EQ(key.size(), std::wstring(L"bridge.ktr_57_").size() + 64);
    std::vector<char> block(100);
    // The arguments are the buffer, the node, the offset and the length. A successful read of node
    // 57 leaves its block cached under that key, while node 0 at 683 is read but not cached.
    ASSERT_TRUE(file.readData(block.data(), 57, 500, 100));
    EXPECT_TRUE(dataCache.Cached(key));
    ASSERT_TRUE(file.readData(block.data(), 0, 500, 100));
    EXPECT_FALSE(dataCache.Cached(file.cacheKey(0)));
}

TEST_F(CloudFile, ARangedReadAsksExactlyTheBytesItWants) {
    const std::vector<uint8_t> bytes = cloudBytes(30);
    server.put("/u/a.ktr", bytes);
    std::vector<char> out(100);
    RangedReadPool::Seen seen;
    // Seen receives the file's total size and its validator from the reply, compared below with
    // the file length and the server's ETag.
    ASSERT_TRUE(RangedReadPool::readData(server.signedUrl("/u/a.ktr"), out.data(), 124, 100, &seen));
    // 100 bytes from offset 124 are asked as bytes=124 to 223, with nothing around them.
    EXPECT_EQ(server.ranges("/u/a.ktr"), std::vector<std::string>{"bytes=124-223"});
    EXPECT_EQ(std::memcmp(out.data(), bytes.data() + 124, 100), 0);
    EXPECT_EQ(seen.total, static_cast<long long>(bytes.size()));
    EXPECT_EQ(seen.validator, server.etag("/u/a.ktr"));
}

// The failures are the status codes for the next requests. requests is the total the server should
// see, and goneWrong is the number of logged failures.
struct RetryCase {
    const char* name;
    std::vector<int> failures;
    bool succeeds;
    size_t requests;
    size_t goneWrong;
};

class CloudFileRetries : public CloudFile, public testing::WithParamInterface<RetryCase> {};

TEST_P(CloudFileRetries, TriesThreeTimesInARow) {
    server.put("/u/a.ktr", cloudBytes(5));
    server.failNext(GetParam().failures);
    std::vector<char> out(100);
    testing::internal::CaptureStdout();
    // With three 500s every try fails: 3 requests and 3 logged failures. With one 500, the second
    // try succeeds: 2 requests and 1 failure.
    const bool ok = RangedReadPool::readData(server.signedUrl("/u/a.ktr"), out.data(), 124, 100);
    const std::string lines = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ok, GetParam().succeeds);
    EXPECT_EQ(server.requestCount(), GetParam().requests);
    size_t goneWrong = 0;
    // Each match restarts the search one character later, so every logged block, with its range,
    // status text and code, is counted once.
    for (size_t at = lines.find("bytes=124-223\nGone Wrong\n500\n"); at != std::string::npos;
         at = lines.find("bytes=124-223\nGone Wrong\n500\n", at + 1))
        ++goneWrong;
    EXPECT_EQ(goneWrong, GetParam().goneWrong) << lines;
    // The logged failures show the range but never the URL's signature.
    EXPECT_EQ(lines.find("Signature"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, CloudFileRetries,
                         testing::Values(RetryCase{"ThreeFailuresFail", {500, 500, 500}, false, 3, 3},
                                         RetryCase{"SecondTrySucceeds", {500}, true, 2, 1}),
                         [](const testing::TestParamInfo<RetryCase>& info) { return std::string(info.param.name); });

struct HostileCase {
    const char* name;
    ContentServer::Mode mode;
    long long offset;
    bool succeeds;
    // The destination is only checked as fully untouched when this is set. Short and Long replies
    // may have written into it before being refused.
    bool destinationUntouched;  // refused from the head, before any byte
};

class CloudFileHostileReplies : public CloudFile, public testing::WithParamInterface<HostileCase> {};

TEST_P(CloudFileHostileReplies, FailOnlyTheReadTheyAnswer) {
    const std::vector<uint8_t> bytes = cloudBytes(30);
    server.put("/u/a.ktr", bytes);
    const std::string url = server.signedUrl("/u/a.ktr");
    const HostileCase& c = GetParam();
    server.setMode(c.mode);
    // Guard bytes after the destination show any write past its end.
    std::vector<char> out(100 + 16, 'G');
    testing::internal::CaptureStdout();
    const bool ok = RangedReadPool::readData(url, out.data(), c.offset, 100);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ok, c.succeeds);
    EXPECT_EQ(std::string(out.begin() + 100, out.end()), std::string(16, 'G'));
    if (c.succeeds) EXPECT_EQ(std::memcmp(out.data(), bytes.data() + c.offset, 100), 0);
    if (c.destinationUntouched) EXPECT_EQ(std::string(out.begin(), out.begin() + 100), std::string(100, 'G'));

    // A normal read on the same URL after the hostile reply must succeed, so the bad reply cost
    // only its own read.
    server.setMode(ContentServer::Mode::Exact);
    EXPECT_TRUE(RangedReadPool::readData(url, out.data(), 300, 100));
    EXPECT_EQ(std::memcmp(out.data(), bytes.data() + 300, 100), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CloudFileHostileReplies,
    testing::Values(HostileCase{"IgnoredRangeAtOffset", ContentServer::Mode::IgnoreRange, 124, false, true},
                    HostileCase{"IgnoredRangeAtStartIsCut", ContentServer::Mode::IgnoreRange, 0, true, false},
                    HostileCase{"Short206", ContentServer::Mode::Short, 124, false, false},
                    HostileCase{"Long206", ContentServer::Mode::Long, 124, false, false},
                    HostileCase{"WrongRange", ContentServer::Mode::WrongRange, 124, false, true},
                    HostileCase{"ErrorPage", ContentServer::Mode::ErrorPage, 124, false, true}),
    [](const testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

TEST_F(CloudFile, AHostileNodeReplyFailsThatNodeOnly) {
    const int id = open(L"a.ktr", "/u/a.ktr", cloudBytes(30));
    ASSERT_EQ(id, 0) << printed;
    // Short replies fail node 5's read.
    server.setMode(ContentServer::Mode::Short);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(nodePointsOf(id, 5).empty());
    testing::internal::GetCapturedStdout();
    server.setMode(ContentServer::Mode::Exact);
    // 30 points of 3 coordinates give the 90 values node 6 returns once the server answers exactly
    // again.
    EXPECT_EQ(nodePointsOf(id, 6).size(), 90u);
    // The failed node waits out its back-off before it is asked for again.
    EXPECT_TRUE(nodePointsOf(id, 5).empty());
}

struct RefusedCase {
    const char* name;
    // Builds the URL from the running server, so refused URLs can share its origin.
    std::string (*url)(const ContentServer& server);
};

class CloudFileRefusedUrls : public CloudFile, public testing::WithParamInterface<RefusedCase> {};

TEST_P(CloudFileRefusedUrls, GiveMinusOneWithNoRequest) {
    server.put("/u/a.ktr", cloudBytes(5));
    EXPECT_EQ(openUrl(L"a.ktr", GetParam().url(server)), -1);
    // Refusal comes before any request and adds no cloud, so cloud 0 has no nodes.
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(printed.find("Signature"), std::string::npos) << printed;
    EXPECT_EQ(getNodeCount(0), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CloudFileRefusedUrls,
    testing::Values(
        RefusedCase{"Empty", [](const ContentServer&) { return std::string(); }},
        RefusedCase{"ControlByte",
                    [](const ContentServer& s) { return s.signedUrl("/u/a.ktr") + "\r\nX-Evil: 1"; }},
        RefusedCase{"Space", [](const ContentServer& s) { return s.signedUrl("/u/a b.ktr"); }},
        RefusedCase{"OtherPath", [](const ContentServer& s) { return s.origin() + "/other/u/a.ktr?X-S=1"; }},
        RefusedCase{"LongerName",
                    [](const ContentServer& s) { return s.origin() + "/contentx/u/a.ktr?X-S=1"; }},
        RefusedCase{"UserPart",
                    [](const ContentServer& s) { return s.origin() + "/content@127.0.0.1/u/a.ktr"; }},
        RefusedCase{"PlainHttp",
                    [](const ContentServer& s) {
                        std::string url = s.signedUrl("/u/a.ktr");
                        // Replaces the five characters "https" with "http".
                        return url.replace(0, 5, "http");
                    }}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST_F(CloudFile, AHugeNodeCountIsRefusedWithoutAHugeBuffer) {
    std::vector<uint8_t> bytes = cloudBytes(5);
    const int32_t nodes = 204522253;
    // Writes the node count into bytes 8 to 11 of the header, in the machine's byte order.
    std::memcpy(bytes.data() + 8, &nodes, 4);
    // Refused by the node budget first, then, with a budget that would
    // allow it, by the table that does not fit in the file.
    EXPECT_EQ(open(L"huge.ktr", "/u/huge.ktr", bytes), -1);
    EXPECT_NE(printed.find("Tree too large"), std::string::npos) << printed;
    // A budget of 2^62 bytes lets the count past the budget, so the refusal below comes from the
    // table not fitting in the file.
    NodeBudget::setBudgetBytes(uint64_t(1) << 62);
    EXPECT_EQ(open(L"huge.ktr", "/u/huge.ktr", bytes), -1);
    // One header read per open and no table read in either.
    EXPECT_EQ(server.ranges("/u/huge.ktr").size(), 2u);  // two header reads, no table read
    // A count just past the table the file holds fails the same way.
    const int32_t more = 128;
    std::memcpy(bytes.data() + 8, &more, 4);
    // 128 nodes need 14 table bytes past TABLE_END, but the file ends 10 bytes past it.
    bytes.resize(TABLE_END + 10);
    EXPECT_EQ(open(L"cut.ktr", "/u/cut.ktr", bytes), -1);
}

TEST_F(CloudFile, ANodeDataRangePastTheFileIsRefusedByTheTableCheck) {
    std::vector<uint8_t> bytes = cloudBytes(5);
    // Dropping the last byte leaves the last node's data range one byte past the end of the file.
    bytes.resize(bytes.size() - 1);
    EXPECT_EQ(open(L"short.ktr", "/u/short.ktr", bytes), -1);
    EXPECT_NE(printed.find("Cannot open point cloud"), std::string::npos) << printed;
}

TEST_F(CloudFile, ADisabledCloudReadsNothingEvenFromTheCache) {
    const int id = open(L"a.ktr", "/u/a.ktr", cloudBytes(30));
    ASSERT_EQ(id, 0);
    const std::vector<double> points = nodePointsOf(id, 57);
    ASSERT_FALSE(points.empty());
    // Node 57 is cached at this point, yet a disabled cloud must not return it. Re-enabling must
    // give back the same points.
    setEnabled(id, false);
    server.clearRequests();
    EXPECT_TRUE(nodePointsOf(id, 57).empty());
    EXPECT_TRUE(nodePointsOf(id, 58).empty());
    EXPECT_EQ(server.requestCount(), 0u);
    setEnabled(id, true);
    EXPECT_EQ(nodePointsOf(id, 57), points);
}

TEST_F(CloudFile, AFileUploadedAgainUnderItsNameShowsItsNewPoints) {
    const int id = open(L"same.ktr", "/u/same.ktr", cloudBytes(30));
    ASSERT_EQ(id, 0);
    const std::vector<double> before = nodePointsOf(id, 57);
    closePointCloud(id);
    // 31 points per node give a different table, so the reopened cloud must show the new file,
    // checked against the same bytes opened locally.
    const std::vector<uint8_t> replaced = cloudBytes(31);
    TempFile local("same.ktr", replaced);
    const int again = open(L"same.ktr", "/u/same.ktr", replaced);
    const int localId = loadPointCloudFile(local.widePath().c_str());
    ASSERT_EQ(again, 0);
    EXPECT_EQ(nodePointsOf(again, 57), nodePointsOf(localId, 57));
    EXPECT_NE(nodePointsOf(again, 57), before);
}

// Same size, same header and table, other points: only the reply's ETag
// tells the two uploads apart.
TEST_F(CloudFile, AFileStoredAgainWithTheSameTableShowsItsNewPoints) {
    const std::vector<uint8_t> first = cloudBytes(30);
    const int id = open(L"same.ktr", "/u/same.ktr", first);
    ASSERT_EQ(id, 0) << printed;
    const std::vector<double> before = nodePointsOf(id, 57);
    closePointCloud(id);
    std::vector<uint8_t> second = first;
    // XOR with 0x55 on every byte after the table changes each node's data but leaves the header
    // and table, and so the table's digest, as they were.
    for (size_t i = TABLE_END; i < second.size(); ++i) second[i] ^= 0x55;
    TempFile local("same.ktr", second);
    const int again = open(L"same.ktr", "/u/same.ktr", second);
    ASSERT_EQ(again, 0) << printed;
    const int localId = loadPointCloudFile(local.widePath().c_str());
    EXPECT_EQ(nodePointsOf(again, 57), nodePointsOf(localId, 57));
    EXPECT_NE(nodePointsOf(again, 57), before);

    // Stored a third time while open: its blocks are not this table's.
    server.put("/u/same.ktr", first);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(nodePointsOf(again, 58).empty());
    testing::internal::GetCapturedStdout();
}

TEST_F(CloudFile, AContentAddressThatIsNotHttpsIsRefusedWithNoRequest) {
    LoopbackServer plain;
    ServiceSettingsScope settings;
    ServiceAddresses addresses = settings.previousAddresses();
    // The content address is pointed at a plain-http loopback server, so even a URL under that
    // address is not https.
    addresses.content = plain.origin() + "/content";
    settings.point(addresses);
    const std::string url = plain.origin() + "/content/u/a.ktr?X-Signature=c2lnbmVk";
    EXPECT_EQ(openUrl(L"a.ktr", url), -1);
    EXPECT_EQ(printed, "The cloud content address is not an https URL\n");
    std::vector<char> out(100);
    // A direct ranged read of that URL is refused as well, and the plain server never sees a
    // request.
    EXPECT_FALSE(RangedReadPool::readData(url, out.data(), 0, 100));
    EXPECT_TRUE(plain.targets().empty());
}

// 127 nodes: a table of 1,902 bytes after the 124-byte header.
TEST_F(CloudFile, ATableReadThatBreaksOffGoesOnWhereItStopped) {
    server.put("/u/a.ktr", cloudBytes(30));
    // The table reply breaks off after 1,000 bytes, so the resumed read asks only for bytes 1000
    // to TABLE_END - 1.
    server.cutNext({1000});
    const int id = openUrl(L"a.ktr", server.signedUrl("/u/a.ktr"));
    ASSERT_EQ(id, 0) << printed;
    EXPECT_EQ(server.ranges("/u/a.ktr"),
              (std::vector<std::string>{rangeOf(0, 123), rangeOf(0, TABLE_END - 1), rangeOf(1000, TABLE_END - 1)}));
    TempFile local("a.ktr", cloudBytes(30));
    const int localId = loadPointCloudFile(local.widePath().c_str());
    std::vector<char> cloudTree(TABLE_END), localTree(TABLE_END);
    // Buffers of TABLE_END bytes take each cloud's tree structure, and the two must be identical.
    getTreeStructure(id, cloudTree.data());
    getTreeStructure(localId, localTree.data());
    EXPECT_EQ(cloudTree, localTree);
}

TEST_F(CloudFile, ATableTheNetworkCannotDeliverIsReportedAsANetworkFailure) {
    server.put("/u/a.ktr", cloudBytes(30));
    // Each table reply is cut after 200 bytes: 0 to 199, then 200 to 399, then from 400 again cut.
    // Three cuts fail the open, and the last range asked starts at 400.
    server.cutNext({200, 200, 200});  // the header (124 bytes) is not cut
    EXPECT_EQ(openUrl(L"a.ktr", server.signedUrl("/u/a.ktr")), -1);
    EXPECT_NE(printed.find("The node table could not be read: "), std::string::npos) << printed;
    EXPECT_EQ(printed.find("runs past the end of the file"), std::string::npos) << printed;
    EXPECT_EQ(server.ranges("/u/a.ktr").back(), rangeOf(400, TABLE_END - 1));
}

// A header reply without the file's size or with one too small for the
// table, and a table reply of another size or ETag than the header's, each
// refuse the cloud with what happened, not as a table past the file's end.
TEST_F(CloudFile, ARefusedSizeOrVersionOfTheFileSaysWhatHappened) {
    const std::vector<uint8_t> bytes = cloudBytes(30);
    const std::string size = std::to_string(bytes.size());
    struct Case {
        std::string headerTotal, tableTotal, tableEtag, printed;
    };
    const Case cases[] = {
        {"*", size, "\"v1\"", "The content server did not give the cloud file's size"},
        {"200", size, "\"v1\"",
         "The content server gives the cloud file's size as 200 bytes, too few for its node table of " +
             std::to_string(TABLE_END) + " bytes"},
        {size, size, "\"v2\"", "The cloud file changed while it was opened: the node table came with another ETag"},
        {size, "*", "\"v1\"", "The cloud file changed while it was opened: its size went from " + size +
                                  " bytes to none given"},
        {size, std::to_string(bytes.size() + 1), "\"v1\"",
         "its size went from " + size + " bytes to " + std::to_string(bytes.size() + 1) + " bytes"},
    };
    for (const Case& c : cases) {
        // The header is asked for first, then the table.
        auto requests = std::make_shared<int>(0);
        // The counter lives in a shared_ptr captured by value, so each case's handler starts from
        // 0 whatever handler ran before.
        server.server().setHandler([&bytes, &c, requests](const httplib::Request& request, httplib::Response& response) {
            long long first = 0, last = 0;
            std::sscanf(request.get_header_value("Range").c_str(), "bytes=%lld-%lld", &first, &last);
            // Post-increment: only the first request, the header, sees 0.
            const bool header = (*requests)++ == 0;
            response.status = 206;
            response.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                                     (header ? c.headerTotal : c.tableTotal));
            response.set_header("ETag", header ? "\"v1\"" : c.tableEtag);
            response.set_content(std::string(bytes.begin() + first, bytes.begin() + last + 1),
                                 "application/octet-stream");
        });
        EXPECT_EQ(openUrl(L"a.ktr", server.signedUrl("/u/a.ktr")), -1);
        EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
        EXPECT_EQ(printed.find("runs past the end of the file"), std::string::npos) << printed;
    }
}

// A paced server (4,000 B/s, above the minimum rate): the table read's
// bound follows the table's size at the floor rate.
TEST_F(CloudFile, ATableReadIsBoundedByItsSizeAtTheFloorRate) {
    server.put("/u/a.ktr", cloudBytes(30));
    // 100 bytes every 25 ms is 4,000 B/s.
    server.setPace(100, std::chrono::milliseconds(25));  // the table in about 0.5 s
    RequestLimits::setBoundForTesting(1000, 0);          // 2 s for the table
    EXPECT_EQ(openUrl(L"a.ktr", server.signedUrl("/u/a.ktr")), 0) << printed;
    reset();

    RequestLimits::setBoundForTesting(1000000, 0);  // 1 s for the table
    // About 1,100 B/s, still above the minimum rate: the table needs about
    // 1.8 s, well past its bound, however the machine schedules the pacing.
    server.setPace(11, std::chrono::milliseconds(10));
    server.clearRequests();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(openUrl(L"a.ktr", server.signedUrl("/u/a.ktr")), -1);
    // The failed open may take the 1 s bound plus slack, but not the whole paced table.
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(1) + TestTime::scaled(std::chrono::milliseconds(1500)));
    EXPECT_NE(printed.find("The node table could not be read: Timeout was reached (28)"), std::string::npos)
        << printed;
}

// A node table may pause longer than a node before it counts as stalled
// (5 s against 3 s): a table whose second half follows 4.5 s after its first
// comes in one request, not cut and asked for again.
TEST_F(CloudFile, ATableMayPauseLongerThanANode) {
    const double box[6] = {0, 0, 0, 100, 100, 100};
    // 8 levels give 255 nodes, and this format takes 21 table bytes per node: 124 + 5,355 = 5,479.
    const int tableEnd = KTRHeader::HEADER_LENGTH + 255 * 21;  // 5,479 bytes
    server.put("/u/a.ktr", LoadFixtures::balancedTree(KTRHeader::VERSION_MORTON, box, 8, 4, false).bytes());
    // 2,800 bytes come at once: below 1,024 B/s over 3 s, not over 5 s.
    server.setPace(2800, std::chrono::milliseconds(4500));
    EXPECT_EQ(openUrl(L"a.ktr", server.signedUrl("/u/a.ktr")), 0) << printed;
    // A single table request, and no logged failure.
    EXPECT_EQ(server.ranges("/u/a.ktr"), (std::vector<std::string>{rangeOf(0, 123), rangeOf(0, tableEnd - 1)}));
    EXPECT_EQ(printed.find("Gone Wrong"), std::string::npos) << printed;
}

TEST_F(CloudFile, AServerThatDiesFailsTheReadsAndTheOpen) {
    const int id = open(L"a.ktr", "/u/a.ktr", cloudBytes(30));
    ASSERT_EQ(id, 0);
    // The idle keep-alive connections go first, or stop waits for them.
    RangedReadPool::reset();
    server.server().stop();
    testing::internal::CaptureStdout();
    // After the server stops, node 9's read fails and gives no points, and a new open of the same
    // URL is refused.
    EXPECT_TRUE(nodePointsOf(id, 9).empty());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(openUrl(L"b.ktr", server.signedUrl("/u/a.ktr")), -1);
}

}  // namespace
