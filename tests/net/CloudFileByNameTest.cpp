// Opening cloud files by name the way a host does: logged in to the
// service imitation, which signs URLs of a loopback content server holding
// real KTR files. What the cloud shows is compared with the same file
// opened locally.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "FerroxEngine.h"
#include "net/DataCache.h"
#include "net/S3Utils.h"
#include "support/CloudServiceImitation.h"
#include "support/ContentServer.h"
#include "support/JointTrust.h"
#include "support/LoadFixtures.h"
#include "support/NodePoints.h"
#include "support/TempFile.h"

namespace {

std::vector<uint8_t> cloudBytes() {
    const double box[6] = {0, 0, 0, 100, 100, 100};
    return LoadFixtures::balancedTree(17, box, 5, 20, false).bytes();
}

class CloudFileByName : public testing::Test {
protected:
    void SetUp() override {
        dataCache.Clear();
        content.put("/eu/xyz/bridge.ktr", bytes);
        // The service signs URLs of the content server; the engine trusts
        // both loopback authorities at once.
        service.connectEngine(content.origin() + ContentServer::CONTENT_PREFIX);
        authorities.trust(service.authorityFile(), content.server().authorityFile());
    }
    void TearDown() override {
        reset();
        dataCache.Clear();
        CloudServiceImitation::logOut();
    }

    int load(const std::wstring& name) {
        testing::internal::CaptureStdout();
        const int id = loadPointCloudNimbrel(name.c_str());
        printed = testing::internal::GetCapturedStdout();
        return id;
    }
    std::wstring contentUrl(const std::string& path) const {
        const std::string url = content.signedUrl(path);
        return std::wstring(url.begin(), url.end());
    }

    const std::vector<uint8_t> bytes = cloudBytes();
    JointTrust authorities;
    ContentServer content;
    CloudServiceImitation service;
    std::string printed;
};

TEST_F(CloudFileByName, ALoggedInHostOpensAListedFileByItsNameAndSeesTheLocalFile) {
    ASSERT_EQ(service.logIn(), 0);
    const std::wstring list = listNimbrelFiles();
    ASSERT_NE(list.find(L"/bridge.ktr,"), std::wstring::npos);
    service.clearRequests();

    TempFile local("bridge.ktr", bytes);
    const int localId = loadPointCloudFile(local.widePath().c_str());
    const int id = load(L"bridge.ktr");
    ASSERT_EQ(localId, 0);
    ASSERT_EQ(id, 1) << printed;
    ASSERT_EQ(service.count("/GetSignedURL/"), 1u);
    EXPECT_EQ(service.requests("/GetSignedURL/")[0].target, "/GetSignedURL/?file=eu/xyz/bridge.ktr");
    EXPECT_EQ(getPointCount(id), getPointCount(localId));
    EXPECT_EQ(getNodeCount(id), getNodeCount(localId));
    for (int node : {0, 1, 17, 30}) EXPECT_EQ(nodePointsOf(id, node), nodePointsOf(localId, node)) << node;
    // The signature is a credential: no message shows it.
    EXPECT_EQ(printed.find("Signature"), std::string::npos) << printed;
}

TEST_F(CloudFileByName, WithoutASignedUrlTheLoadGivesMinusOneSilently) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"logged out", [] { CloudServiceImitation::logOut(); }},
        {"refused",
         [&] {
             const auto refused = CloudServiceImitation::status(403);
             service.queueReplies("/GetSignedURL/", {refused, refused, refused});
         }},
        {"empty value", [&] { service.queueReplies("/GetSignedURL/", {CloudServiceImitation::value("")}); }},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(service.logIn(), 0);
        c.arrange();
        content.clearRequests();
        EXPECT_EQ(load(L"bridge.ktr"), -1) << c.what;
        EXPECT_EQ(printed, "") << c.what;
        EXPECT_EQ(content.requestCount(), 0u) << c.what;
        EXPECT_EQ(getNodeCount(0), 0) << c.what;
    }
}

TEST_F(CloudFileByName, OnlyALowerCaseHttpsPrefixMakesTheNameAUrl) {
    ASSERT_EQ(service.logIn(), 0);
    service.clearRequests();
    // The content server's own URL is used as it is: no signing request.
    const int id = load(contentUrl("/eu/xyz/bridge.ktr"));
    ASSERT_EQ(id, 0) << printed;
    EXPECT_EQ(service.count("/GetSignedURL/"), 0u);
    EXPECT_EQ(content.ranges("/eu/xyz/bridge.ktr").size(), 2u);  // header, then header and table
    EXPECT_EQ(printed.find("Signature"), std::string::npos) << printed;
    closePointCloud(id);

    // In capitals it is only a name: the service signs it, and no file of
    // that name exists.
    std::wstring shouted = contentUrl("/eu/xyz/bridge.ktr");
    shouted.replace(0, 5, L"HTTPS");
    EXPECT_EQ(load(shouted), -1);
    EXPECT_EQ(service.count("/GetSignedURL/"), 1u);

    // An https URL of another server is refused without a request to it.
    content.clearRequests();
    const std::string elsewhere = service.origin() + "/eu/xyz/bridge.ktr";
    EXPECT_EQ(load(std::wstring(elsewhere.begin(), elsewhere.end())), -1);
    EXPECT_EQ(service.count("/eu/xyz/bridge.ktr"), 0u);
    EXPECT_EQ(load(L""), -1);
    EXPECT_EQ(loadPointCloudNimbrel(nullptr), -1);
}

TEST_F(CloudFileByName, ANetworkResetDropsTheRangedReadConnections) {
    ASSERT_EQ(service.logIn(), 0);
    const int id = load(L"bridge.ktr");
    ASSERT_EQ(id, 0) << printed;
    std::set<int> before;
    for (const auto& request : content.server().requests()) before.insert(request.remotePort);
    content.clearRequests();
    resetNimbrelNetwork();
    ASSERT_FALSE(nodePointsOf(id, 17).empty());
    const auto after = content.server().requests();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(before.count(after[0].remotePort), 0u);
    // The login stays.
    EXPECT_TRUE(S3Utils::refreshLoggedIn());
}

}  // namespace
