// How long a slow service may hold the host's file-list calls: the tries and
// rounds of listNimbrelFiles, and the list that follows a deletion, share one
// deadline that follows what the replies have brought, not what they
// announce. The bound is shrunk to 1 s plus 1 s for every 2,000 bytes
// brought; the slow replies trickle at about 1,300 B/s, above the minimum
// rate (1,024 B/s) that ends a stalled reply and below that floor rate.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "FerroxEngine.h"
#include "net/RequestLimits.h"
#include "support/CloudServiceImitation.h"
#include "support/TestTime.h"

namespace {

using Imitation = CloudServiceImitation;
using Clock = std::chrono::steady_clock;

const char* const LIST_TEXT = R"({"Contents":[{"Key":"eu/xyz/bridge.ktr","LastModified":"d","Size":1}]})";

class CloudFilesBound : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(service.connectLoggedIn(), 0);
        RequestLimits::setBoundForTesting(2000, 1);
    }
    void TearDown() override { RequestLimits::setBoundForTesting(0, 0); }

    // Every list request is answered by reply.
    void answerListsWith(const Imitation::Reply& reply) {
        service.setRoute("/ListFiles/", [reply](const httplib::Request&) { return reply; });
    }

    Imitation service;
};

std::string listReply() { return Imitation::value(LIST_TEXT).body; }

TEST_F(CloudFilesBound, SlowRepliesHoldTheListAboutTheFixedPartWhateverTheyAnnounce) {
    struct Case {
        const char* name;
        Imitation::Reply reply;
        std::function<bool()> call;
    };
    // About 3 s: the fixed second and what 1,300 B/s brings meanwhile.
    const auto bound = std::chrono::seconds(3) + TestTime::scaled(std::chrono::seconds(3));
    const Case cases[] = {
        // One try alone would have 11 s by what it announces; three 33 s.
        {"a list announcing 20,000 bytes", Imitation::trickled(200, listReply(), 20000, 1300),
         [] { return std::wstring(listNimbrelFiles()).empty(); }},
        // Each 500 answers in 1 s, well within a try's bound: ten rounds of
        // three tries took 30 s.
        {"a 500 of 1,300 bytes on every try", Imitation::trickled(500, "{}", 1300, 1300),
         [] { return std::wstring(listNimbrelFiles()).empty(); }},
        {"the list after a deletion", Imitation::trickled(200, listReply(), 20000, 1300),
         [] { return deleteNimbrelFile(L"pier.ktr"); }},
    };
    for (const Case& c : cases) {
        answerListsWith(c.reply);
        const auto start = Clock::now();
        EXPECT_TRUE(c.call()) << c.name;
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), bound.count())
            << c.name;
    }
}

// An error body is never used, so it buys no time: tries answered 500 with
// a body that comes at about 95 % of the floor rate end with the bound of
// the fixed second and the account reply (2 s), where counting the error's
// bytes would let it run 10 to 20 s.
TEST_F(CloudFilesBound, ErrorBodiesBuyNoTime) {
    answerListsWith(Imitation::trickled(500, "{}", 40000, 1900));
    const auto start = Clock::now();
    EXPECT_EQ(std::wstring(listNimbrelFiles()), L"");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2) + TestTime::scaled(std::chrono::seconds(3)));
}

// A reply that keeps the floor rate is never cut, however long it is.
TEST_F(CloudFilesBound, AListThatKeepsTheFloorRateIsWhole) {
    answerListsWith(Imitation::trickled(200, listReply(), 9000, 6000));  // 1.5 s, past the fixed second
    EXPECT_EQ(std::wstring(listNimbrelFiles()), L"/bridge.ktr,d,1,");
    EXPECT_EQ(service.count("/ListFiles/"), 1u);
}

}  // namespace
