// Replies of the cloud service that nest 100,000 deep, objects or arrays,
// in the body or inside the text of its "value": every call that reads one
// fails as for any reply it cannot use, and none overflows the stack of the
// thread that reads it (the suite also runs under AddressSanitizer).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "FerroxEngine.h"
#include "net/S3Utils.h"
#include "support/CloudServiceImitation.h"

namespace {

using Imitation = CloudServiceImitation;

constexpr int DEPTH = 100000;

class CloudServiceDeepReplies : public testing::TestWithParam<bool> {
protected:
    void SetUp() override { ASSERT_EQ(service.connectLoggedIn(), 0); }
    // The deep text in the body of each of the tries of a call to path (the
    // whole body, or its "value" when it nests objects: the members of an
    // object beside "value" are passed over unread), or inside the "value"
    // text of its first reply.
    void queueDeep(const std::string& path, bool inValue = false, int tries = 3) {
        const std::string deep = Imitation::nestedJson(GetParam(), DEPTH);
        if (inValue) {
            service.queueReplies(path, {Imitation::value(deep)});
            return;
        }
        const std::string body = GetParam() ? deep : "{\"value\":" + deep + "}";
        for (int i = 0; i < tries; ++i) service.queueReplies(path, {{200, body, {}}});
    }
    Imitation service;
};

TEST_P(CloudServiceDeepReplies, FailTheCallThatReadsThem) {
    queueDeep("/Login/", false, 1);
    const int login = service.logIn();
    EXPECT_EQ(login, -1);

    // The region inside a successful login: the default region.
    queueDeep("/GetNimbrelData/");
    ASSERT_EQ(service.logIn(), 0);
    const std::string prefix = S3Utils::refreshPrefix("");
    EXPECT_EQ(prefix, "eu/xyz/");

    long long account = 0;
    std::wstring list;
    for (const bool inValue : {false, true}) {
        queueDeep("/GetNimbrelData/", inValue);
        account += getNimbrelStorage();
        ASSERT_EQ(service.logIn(), 0);  // forgets the account reply
        queueDeep("/ListFiles/", inValue);
        list += S3Utils::listFiles();
    }
    // Deep inside one entry of an otherwise sound list.
    service.queueReplies("/ListFiles/", {Imitation::value(R"({"Contents":[{"Key":"eu/xyz/a.ktr","LastModified":"d",)"
                                                          R"("Size":1,"Owner":)" +
                                                          Imitation::nestedJson(GetParam(), DEPTH) + "}]}")});
    list += S3Utils::listFiles();
    EXPECT_EQ(account, 0);
    EXPECT_EQ(list, L"");

    queueDeep("/GetSignedURL/");
    const std::string url = S3Utils::getSignedURL(L"bridge.ktr");
    EXPECT_EQ(url, "");
    std::printf("%s %d deep: login %d, prefix %s, account %lld, list \"%ls\", signed URL \"%s\"\n",
                GetParam() ? "arrays" : "objects", DEPTH, login, prefix.c_str(), account, list.c_str(), url.c_str());
    // A sound reply after them all is read as ever.
    EXPECT_EQ(S3Utils::getSignedURL(L"bridge.ktr"), service.signedUrl("eu/xyz/bridge.ktr"));
}

INSTANTIATE_TEST_SUITE_P(ObjectsAndArrays, CloudServiceDeepReplies, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Arrays" : "Objects");
                         });

}  // namespace
