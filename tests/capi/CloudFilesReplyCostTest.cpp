// What a file-list reply costs the host call that reads it, whatever its
// shape: about its own bytes in memory, and one request. The shapes are
// those a mistaken or hostile service can send under the list's cap, each
// about 24 MB here (bench_file_list prints the figures at full size).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "FerroxEngine.h"
#include "support/BenchFixtures.h"
#include "support/CloudServiceImitation.h"

namespace {

using Imitation = CloudServiceImitation;

constexpr size_t REPLY_BYTES = 24u << 20;
const char* const ONE_FILE = R"({\"Contents\":[{\"Key\":\"eu/xyz/a.ktr\",\"LastModified\":\"d\",\"Size\":1}]})";

// head, then item repeated (comma-separated) until the body is about
// REPLY_BYTES long, then tail.
std::string repeated(const std::string& head, const std::string& item, const std::string& tail) {
    std::string body = head + item;
    body.reserve(REPLY_BYTES + tail.size() + item.size() + 1);
    while (body.size() < REPLY_BYTES) body += "," + item;
    return body + tail;
}

TEST(CloudFilesReplyCost, EachShapeCostsAboutItsBytesAndOneRequest) {
    struct Case {
        const char* name;
        std::string body;
        std::wstring list;
    };
    const Case cases[] = {
        {"an array of empty objects as the value", repeated(R"({"value":[)", "{}", "]}"), L""},
        {"empty arrays beside a string value", repeated(R"({"junk":[)", "[]", std::string(R"(],"value":")") + ONE_FILE + "\"}"),
         L"/a.ktr,d,1,"},
        {"empty entries inside a string value", repeated(R"({"value":"{\"Contents\":[)", "{}", R"(]}"})"), L""},
    };
    for (const Case& c : cases) {
        Imitation service;
        ASSERT_EQ(service.connectLoggedIn(), 0);
        ASSERT_GT(getNimbrelStorage(), 0);  // the gate of the list, cached
        service.clearRequests();
        const double replyMegabytes = c.body.size() / 1e6;
        service.queueReplies("/ListFiles/", {{200, c.body, {}}});
        const bool measured = BenchFixtures::resetPeak();
        const long before = BenchFixtures::peakKilobytes();
        testing::internal::CaptureStdout();
        EXPECT_EQ(std::wstring(listNimbrelFiles()), c.list) << c.name;
        const std::string printed = testing::internal::GetCapturedStdout();
        const double grownMegabytes = (BenchFixtures::peakKilobytes() - before) * 1024 / 1e6;
        // Asked again it would come back the same.
        EXPECT_EQ(service.count("/ListFiles/"), 1u) << c.name << printed;
        // The reply once in the call and once in the imitation that sends
        // it, with room for what a sanitizer keeps of freed blocks; a value
        // tree of these shapes costs 16 to 28 times the reply.
        if (!measured) continue;
        std::printf("%s: %.1f MB reply, peak grew %.1f MB\n", c.name, replyMegabytes, grownMegabytes);
        EXPECT_LT(grownMegabytes, 4 * replyMegabytes + 60) << c.name;
    }
}

}  // namespace
