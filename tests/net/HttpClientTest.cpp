// The network layer under every remote request: what goes on the wire for
// each request kind (GET, POST with token and headers, PUT in pieces), what
// is refused before a body byte is kept (compressed or refused heads), and
// hostile servers whose status, header or chunk-size lines never end.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/CallDeadline.h"
#include "net/ConnectionPool.h"
#include "net/ReadBackoff.h"
#include "net/RequestStop.h"
#include "net/ResponseHead.h"
#include "net/UrlText.h"
#include "support/BenchFixtures.h"
#include "support/LoopbackServer.h"
#include "support/RawHttpServer.h"
#include "support/SilentNameServer.h"
#include "support/TestTime.h"

namespace {

std::string narrow(const std::wstring& wide) { return std::string(wide.begin(), wide.end()); }

HttpRequest get(const std::string& url, RequestLimits limits = RequestLimits::node()) {
    HttpRequest request;
    request.url = url;
    request.limits = limits;
    return request;
}

const std::string* header(const LoopbackServer::Received& r, const std::string& name) {
    const auto it = r.headers.find(name);
    return it == r.headers.end() ? nullptr : &it->second;
}

TEST(HttpClient, PostCarriesBodyTokenAndHeadersAndHeadIsCheckedFirst) {
    LoopbackServer server(LoopbackServer::Scheme::Http);
    server.setHandler([](const httplib::Request&, httplib::Response& res) {
        res.status = 200;
        res.set_content("{\"value\":\"ok\"}", "application/json");
    });
    auto pool = ConnectionPool::create(2);
    HttpRequest request = get(server.origin() + "/SendEmail/?email=a%40b.c&time=5", RequestLimits::reply());
    request.method = HttpRequest::Method::Post;
    request.body = "[\"https://x/y\"]";
    request.bearerToken = "tok";
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=UTF-8"}, {"Origin", "https://o"}};
    long seenStatus = 0;
    request.acceptHead = [&](const ResponseHead& head) {
        seenStatus = head.getStatus();
        return head.getStatus() == 200;
    };
    std::string body;
    BodySink sink = BodySink::intoString(body, 1024);
    const HttpResult result = pool->perform(request, sink);
    EXPECT_TRUE(result.replied()) << result.error;
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(seenStatus, 200);
    EXPECT_EQ(body, "{\"value\":\"ok\"}");

    const auto received = server.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].target, "/SendEmail/?email=a%40b.c&time=5");
    EXPECT_EQ(received[0].body, "[\"https://x/y\"]");
    ASSERT_NE(header(received[0], "Authorization"), nullptr);
    EXPECT_EQ(*header(received[0], "Authorization"), "Bearer tok");
    EXPECT_EQ(*header(received[0], "Content-Type"), "application/x-www-form-urlencoded; charset=UTF-8");
    EXPECT_EQ(*header(received[0], "Origin"), "https://o");
    EXPECT_EQ(header(received[0], "Expect"), nullptr);
    EXPECT_EQ(header(received[0], "Accept-Encoding"), nullptr);

    // A refused head keeps no body byte.
    server.setHandler([](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("not here", "text/plain");
    });
    body.clear();
    BodySink again = BodySink::intoString(body, 1024);
    const HttpResult refused = pool->perform(request, again);
    EXPECT_EQ(refused.outcome, HttpResult::Outcome::Refused);
    EXPECT_EQ(refused.error, "Reply refused (status 404)");
    EXPECT_EQ(body, "");
}

TEST(HttpClient, PutSendsItsSourceInPiecesAndStopsWhenAborted) {
    LoopbackServer server;
    server.setHandler([](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    auto pool = ConnectionPool::create(1);
    const std::string part(3 * 1048576 + 5, 'p');
    size_t offset = 0;
    int pieces = 0;
    std::atomic<bool> abort{false};
    HttpRequest request = get(server.origin() + "/bucket/part?X-Sig=abc", RequestLimits::stream());
    request.method = HttpRequest::Method::Put;
    request.bodyLength = static_cast<long long>(part.size());
    request.abort = &abort;
    request.bodySource = [&](char* buffer, size_t capacity) -> long long {
        const size_t n = std::min({capacity, part.size() - offset, size_t(1048576)});
        std::memcpy(buffer, part.data() + offset, n);
        offset += n;
        ++pieces;
        return static_cast<long long>(n);
    };
    std::string reply;
    BodySink sink = BodySink::intoString(reply, 16);
    const HttpResult result = pool->perform(request, sink);
    EXPECT_TRUE(result.replied()) << result.error;
    EXPECT_EQ(result.status, 200);
    EXPECT_GE(pieces, 4);
    auto received = server.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "PUT");
    EXPECT_EQ(received[0].body, part);
    EXPECT_EQ(*header(received[0], "Content-Length"), std::to_string(part.size()));
    EXPECT_EQ(header(received[0], "Content-Type"), nullptr);

    // A source that cancels, and the abort flag, both end the request.
    offset = 0;
    request.bodySource = [](char*, size_t) -> long long { return -1; };
    BodySink cancelled = BodySink::intoString(reply, 16);
    EXPECT_EQ(pool->perform(request, cancelled).outcome, HttpResult::Outcome::Stopped);
    abort = true;
    request.bodySource = [](char* buffer, size_t) -> long long {
        buffer[0] = 'x';
        return 1;
    };
    BodySink aborted = BodySink::intoString(reply, 16);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(pool->perform(request, aborted).outcome, HttpResult::Outcome::Stopped);
    EXPECT_LT(std::chrono::steady_clock::now() - start, TestTime::scaled(std::chrono::seconds(3)));
}

TEST(HttpClient, RefusesUnsendableRequestsAndCompressedReplies) {
    LoopbackServer server;
    server.setHandler([](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Encoding", "gzip");
        res.set_content(std::string(100, '\x1f'), "application/octet-stream");
    });
    auto pool = ConnectionPool::create(1);
    std::string body;
    BodySink sink = BodySink::intoString(body, 1000);
    const HttpResult gzip = pool->perform(get(server.origin() + "/a.ktr?node=1"), sink);
    EXPECT_EQ(gzip.outcome, HttpResult::Outcome::Refused);
    EXPECT_EQ(gzip.error, "Encoded reply refused");
    EXPECT_EQ(body, "");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(header(server.requests()[0], "Accept-Encoding"), nullptr);

    // Nothing is sent for a URL or header a peer could read differently;
    // the message names neither.
    HttpRequest injected = get(server.origin() + "/a.ktr");
    injected.bearerToken = "secret\r\nX-Evil: 1";
    const HttpResult headerRefusal = pool->perform(injected, sink);
    EXPECT_EQ(headerRefusal.outcome, HttpResult::Outcome::Refused);
    EXPECT_EQ(headerRefusal.error.find("secret"), std::string::npos);
    for (const std::string& url : {server.origin() + "/a\r\nX-Evil: 1", server.origin() + "/a b",
                                   std::string("file:///etc/passwd"), server.origin() + "/\x7f"}) {
        const HttpResult r = pool->perform(get(url), sink);
        EXPECT_EQ(r.outcome, HttpResult::Outcome::Refused) << url;
        EXPECT_EQ(r.error.rfind("Unsupported URL (", 0), 0u) << r.error;
    }
    EXPECT_EQ(server.requests().size(), 1u);
}

// A reply that states two lengths frames its body by a guess: refused
// before any body byte is kept. One length said twice is still one length.
TEST(HttpClient, RefusesAReplyWithConflictingLengths) {
    struct Case {
        const char* lengths;
        bool refused;
    };
    const Case cases[] = {
        {"Content-Length: 5\r\nContent-Length: 11\r\n", true},
        {"Content-Length: 11\r\nContent-Length: 5\r\n", true},
        {"Content-Length: 5, 11\r\n", true},
        {"Content-Length: 5\r\ncontent-length: 5\r\n", false},
        {"Content-Length: 5\r\n", false},
    };
    for (const Case& c : cases) {
        RawHttpServer server([&](const RawHttpServer::Send& send) {
            send(std::string("HTTP/1.1 200 OK\r\n") + c.lengths + "\r\nhello world");
        });
        std::string body;
        BodySink sink = BodySink::intoString(body, 1000);
        const HttpResult result = ConnectionPool::create(1)->perform(get(narrow(server.url("/v.txt"))), sink);
        if (c.refused) {
            EXPECT_EQ(result.outcome, HttpResult::Outcome::Refused) << c.lengths;
            EXPECT_EQ(body, "") << c.lengths;
        } else {
            EXPECT_TRUE(result.replied()) << c.lengths << result.error;
            EXPECT_EQ(body, "hello") << c.lengths;
        }
    }
}

// Requests of one call whose reply only the server can size (the file
// list) share a deadline that follows what their replies have brought: a
// server can hold the call no longer than that allows at the floor rate,
// whatever it announces and however often the call tries again, and a
// large reply that keeps the floor rate is not cut off by a small reply's
// fixed bound.
TEST(HttpClient, ACallDeadlineFollowsWhatTheRepliesBroughtNotWhatTheyAnnounce) {
    struct Restore {
        ~Restore() { RequestLimits::setBoundForTesting(0, 0); }
    } restore;
    RequestLimits::setBoundForTesting(2000, 0);  // 1 s for each 2,000 bytes brought
    struct Case {
        const char* name;
        bool announce;
        int bytes;
        int piece;  // bytes every 10 ms
        int tries;  // requests sent in one call
        bool whole;
    };
    const Case cases[] = {
        // Far above the floor, so that a loaded machine's late timer
        // wake-ups in the server's pacing do not bring it down to it.
        {"announced, above the floor", true, 6000, 600, 1, true},        // 0.1 s of a 3 s bound
        {"announced, below the floor", true, 200000, 13, 1, false},      // 100 s announced
        {"not announced, below the floor", false, 4000, 13, 1, false},   // never the floor rate
        {"tried again, below the floor", true, 200000, 13, 3, false},    // the tries share it
    };
    for (const Case& c : cases) {
        RawHttpServer server([&](const RawHttpServer::Send& send) {
            std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
            if (c.announce) head += "Content-Length: " + std::to_string(c.bytes) + "\r\n";
            if (!send(head + "\r\n")) return;
            for (int sent = 0; sent < c.bytes; sent += c.piece) {
                if (!send(std::string(std::min(c.piece, c.bytes - sent), 'x'))) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the server's pace
            }
        });
        const auto start = std::chrono::steady_clock::now();
        CallDeadline::Scope deadline(1 << 20);
        HttpResult result;
        std::string body;
        for (int t = 0; t < c.tries && !CallDeadline::expired(); ++t) {
            body.clear();
            BodySink sink = BodySink::intoString(body, 1 << 20);
            result = ConnectionPool::create(1)->perform(get(narrow(server.url("/list")), RequestLimits::growing(1 << 20)),
                                                        sink);
        }
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(result.replied() && int(body.size()) == c.bytes, c.whole) << c.name << ": " << result.error;
        if (!c.whole) {
            EXPECT_NE(result.error.find("Timeout"), std::string::npos) << c.name << ": " << result.error;
            // Cut once 1,300 B/s fall behind the bound: at 1 to 2 s.
            EXPECT_LT(took, std::chrono::milliseconds(2000) + TestTime::scaled(std::chrono::seconds(1))) << c.name;
        }
    }
}

// Replies that never end a line: the request ends in seconds and keeps
// memory flat (the old client grew to gigabytes).
struct EndlessReply {
    const char* name;
    const char* head;    // sent once
    const char* repeat;  // then sent again and again
};

void PrintTo(const EndlessReply& r, std::ostream* os) { *os << r.name; }

class EndlessLine : public testing::TestWithParam<EndlessReply> {};

TEST_P(EndlessLine, EndsInSecondsWithMemoryFlat) {
    const EndlessReply& c = GetParam();
    RawHttpServer server([&](const RawHttpServer::Send& send) {
        if (!send(c.head)) return;
        const std::string block = [&] {
            std::string b;
            while (b.size() < 65536) b += c.repeat;
            return b;
        }();
        while (send(block)) {
        }
    });
    auto pool = ConnectionPool::create(1);
    const long before = BenchFixtures::peakKilobytes();
    std::string body;
    BodySink sink = BodySink::intoString(body, 1 << 20);
    const auto start = std::chrono::steady_clock::now();
    const HttpResult result = pool->perform(get(narrow(server.url("/a.ktr?node=1"))), sink);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(result.replied());
    EXPECT_LT(took, std::chrono::seconds(RequestLimits::node().slowSeconds) + TestTime::scaled(std::chrono::seconds(3)))
        << result.error;
    EXPECT_LT(BenchFixtures::peakKilobytes() - before, 40 * 1024) << result.error;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, EndlessLine,
    testing::Values(EndlessReply{"StatusLine", "HTTP/1.1 200 ", "OK"},
                    EndlessReply{"HeaderLine", "HTTP/1.1 200 OK\r\nX-Long: ", "a"},
                    EndlessReply{"HeaderLines", "HTTP/1.1 200 OK\r\n", "X-More: a\r\n"},
                    EndlessReply{"InterimReplies", "", "HTTP/1.1 100 Continue\r\n\r\n"},
                    EndlessReply{"ChunkSize", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "1"},
                    EndlessReply{"ChunkExtension", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;", "x"}),
    [](const testing::TestParamInfo<EndlessReply>& info) { return std::string(info.param.name); });

// A stop (reset, shutdown) ends a request within about a second even while
// its host name is being looked up on a name server that never answers: the
// look-up itself would go on for the resolver's 10 s.
TEST(HttpClient, AStopEndsARequestWhoseNameLookUpNeverAnswers) {
    using Clock = std::chrono::steady_clock;
    std::promise<std::string> entered;
    HttpResult result;
    Clock::time_point ended;
    std::thread requester([&] {
        SilentNameServer names;
        entered.set_value(names.skipReason());
        if (!names.active()) return;
        std::string body;
        BodySink sink = BodySink::intoString(body, 10);
        result = ConnectionPool::create(1)->perform(get("http://stalled-lookup.ferrox-test:8080/a",
                                                        RequestLimits::reply()), sink);
        ended = Clock::now();
    });
    const std::string skip = entered.get_future().get();
    if (!skip.empty()) {
        requester.join();
        GTEST_SKIP() << skip;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Clock::time_point stopped;
    {
        RequestStop::Scope stop;
        stopped = Clock::now();
        requester.join();
    }
    EXPECT_GE(ended, stopped) << "the look-up did not stall: the test proves nothing";
    const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(ended - stopped);
    EXPECT_LT(late.count(), TestTime::scaled(std::chrono::milliseconds(1500)).count()) << "ms after the stop";
    EXPECT_EQ(result.outcome, HttpResult::Outcome::Stopped) << result.error;
}

TEST(ResponseHead, ReadsLengthRangeAndEncoding) {
    struct Case {
        const char* line;
        long long first, last, total;  // first -1: no range
    };
    const Case ranges[] = {
        {"Content-Range: bytes 124-223/1000", 124, 223, 1000},
        {"content-range:   bytes 0-0/*", 0, 0, -1},
        {"Content-Range: bytes 5-4/10", -1, 0, 0},
        {"Content-Range: bytes 0-9/9", -1, 0, 0},
        {"Content-Range: bytes -1-9/20", -1, 0, 0},
        {"Content-Range: items 0-9/20", -1, 0, 0},
        {"Content-Range: bytes 0-99999999999999999999/1", -1, 0, 0},
    };
    for (const Case& c : ranges) {
        ResponseHead head;
        ASSERT_TRUE(head.startStatusLine("HTTP/1.1 206 Partial Content\r\n"));
        head.addHeaderLine(std::string(c.line) + "\r\n");
        EXPECT_EQ(head.getStatus(), 206);
        ResponseHead::ContentRange range;
        EXPECT_EQ(head.contentRange(range), c.first >= 0) << c.line;
        if (c.first >= 0) {
            EXPECT_EQ(range.first, c.first);
            EXPECT_EQ(range.last, c.last);
            EXPECT_EQ(range.total, c.total);
        }
    }
    ResponseHead head;
    head.startStatusLine("HTTP/1.1 200 OK");
    EXPECT_EQ(head.contentLength(), -1);
    head.addHeaderLine("Content-Length: 17");
    head.addHeaderLine("Transfer-Encoding: chunked");
    EXPECT_EQ(head.contentLength(), 17);
    EXPECT_TRUE(head.isPlainBody());
    head.addHeaderLine("Content-Encoding: br");
    EXPECT_FALSE(head.isPlainBody());
}

TEST(UrlText, EncodesQueryValuesAndPaths) {
    EXPECT_EQ(UrlText::percentEncode("a b/c?d=é~._-"), "a%20b%2Fc%3Fd%3D%C3%A9~._-");
    EXPECT_EQ(UrlText::encodePath("/clouds/my cloud é.ktr"), "/clouds/my%20cloud%20%C3%A9.ktr");
    EXPECT_EQ(UrlText::printable("a\r\nb\x7f"), "a??b?");
}

TEST(ReadBackoff, WaitsDoublingAfterEachFailureAndForgetsOnSuccess) {
    using namespace std::chrono;
    ReadBackoff::Clock::time_point now{};  // a clock that moves only when the test says
    ReadBackoff backoff(milliseconds(100), milliseconds(250), [&] { return now; });
    EXPECT_TRUE(backoff.mayTry(7));
    backoff.failed(7);
    EXPECT_FALSE(backoff.mayTry(7));
    EXPECT_TRUE(backoff.mayTry(8));
    now += milliseconds(99);
    EXPECT_FALSE(backoff.mayTry(7));
    now += milliseconds(1);
    EXPECT_TRUE(backoff.mayTry(7));
    backoff.failed(7);  // now 200 ms
    now += milliseconds(199);
    EXPECT_FALSE(backoff.mayTry(7));
    now += milliseconds(1);
    EXPECT_TRUE(backoff.mayTry(7));
    backoff.failed(7);  // capped at 250 ms
    now += milliseconds(249);
    EXPECT_FALSE(backoff.mayTry(7));
    now += milliseconds(1);
    EXPECT_TRUE(backoff.mayTry(7));
    backoff.failed(7);  // a success forgets it
    backoff.succeeded(7);
    EXPECT_TRUE(backoff.mayTry(7));
}

TEST(ConnectionPool, AClaimOutlivesItsOwnersResetAndHandlesAreReused) {
    LoopbackServer server;
    server.setReply("/a", "abc");
    auto pool = ConnectionPool::create(2);
    EXPECT_EQ(pool->getCapacity(), 2u);
    std::string body;
    for (int i = 0; i < 3; ++i) {
        BodySink sink = BodySink::intoString(body, 10);
        EXPECT_TRUE(pool->perform(get(server.origin() + "/a"), sink).replied());
    }
    EXPECT_EQ(pool->getHandleCount(), 1u);  // one at a time: one handle, one connection

    ConnectionPool::Claim claim = pool->claim();
    std::weak_ptr<ConnectionPool> old = pool;
    pool = ConnectionPool::create(2);  // the owner's reset
    ASSERT_FALSE(old.expired());
    BodySink sink = BodySink::intoString(body, 10);
    EXPECT_TRUE(claim.perform(get(server.origin() + "/a"), sink).replied());
    { ConnectionPool::Claim ended = std::move(claim); }
    EXPECT_TRUE(old.expired());
    EXPECT_EQ(body, "abcabcabcabc");
}

}  // namespace
