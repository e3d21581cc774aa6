// Uploads against the service imitation and its storage: which requests go
// out for which file, what the storage receives, retries, refusals, aborts
// and the progress the host sees.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "FerroxEngine.h"
#include "net/ApiClient.h"
#include "net/ConnectionPool.h"
#include "net/HttpClient.h"
#include "net/MultipartUpload.h"
#include "net/PresignedUrl.h"
#include "net/RequestLimits.h"
#include "net/S3Utils.h"
#include "net/ServiceEndpoints.h"
#include "net/UploadState.h"
#include "support/ServiceSettingsScope.h"
#include "support/TestTime.h"
#include "support/UploadFixture.h"

namespace {

using Imitation = CloudServiceImitation;
constexpr long long PART = S3Utils::UPLOAD_PART_SIZE;

std::vector<std::string> multipartEvents(int parts) {
    std::vector<std::string> events = {"init"};
    for (int p = 1; p <= parts; ++p) {
        events.push_back("upload " + std::to_string(p));
        events.push_back("put " + std::to_string(p));
    }
    events.push_back("complete");
    return events;
}

// Events in arrival order, with a part's URL request and PUT kept in
// sequence but parts sorted (they go up in parallel).
std::vector<std::string> sortedParts(std::vector<std::string> events) {
    if (events.size() > 2) std::sort(events.begin() + 1, events.end() - 1, [](const auto& a, const auto& b) {
            const auto number = [](const std::string& e) { return std::stoi(e.substr(e.find(' ') + 1)); };
            return number(a) != number(b) ? number(a) < number(b) : a.compare(0, 2, "up") == 0 && b[0] == 'p';
        });
    return events;
}

using Uploads = UploadFixture;

TEST_F(Uploads, EachSizeGoesUpWholeAndIsListed) {
    struct Case {
        long long size;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases = {
        {0, {"smallupload", "put small"}},
        {3, {"smallupload", "put small"}},
        {PART - 1, {"smallupload", "put small"}},
        {PART, multipartEvents(1)},
        {12000000, multipartEvents(3)},
        {64LL * 1048576, multipartEvents(13)},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string name = "scan" + std::to_string(n++) + ".ktr";
        makeFile(c.size, name);
        service.clearRequests();
        testing::internal::CaptureStdout();
        ASSERT_TRUE(startUpload());
        const std::vector<float> progress = followToEnd();
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(risesToOne(progress));
        EXPECT_EQ(printed.find("s3cr3t-sig"), std::string::npos) << "a presigned URL was printed";
        EXPECT_EQ(sortedParts(storage.events()), c.events);
        EXPECT_EQ(storage.mismatches(), 0);
        EXPECT_EQ(service.count("/ListFiles/"), 1u);
        EXPECT_TRUE(listed(name));
        storage.clearEvents();
    }
}

TEST_F(Uploads, APartThatFailsOnceIsSentAgainWithANewUrl) {
    makeFile(12000000);
    storage.failPartOnce(2);
    ASSERT_TRUE(startUpload());
    EXPECT_TRUE(risesToOne(followToEnd()));
    EXPECT_EQ(storage.count("upload 2"), 2u);
    EXPECT_EQ(storage.count("put 2"), 2u);
    EXPECT_EQ(storage.count("put 1") + storage.count("put 3"), 2u);
    EXPECT_EQ(storage.events().back(), "complete");
    EXPECT_EQ(storage.mismatches(), 0);
}

TEST_F(Uploads, APartRefusedForGoodEndsInOneAbort) {
    makeFile(12000000);
    storage.refusePart(2);
    ASSERT_TRUE(startUpload());
    EXPECT_TRUE(risesToOne(followToEnd()));
    EXPECT_EQ(storage.count("put 2"), static_cast<size_t>(MultipartUpload::PART_TRIES));
    EXPECT_EQ(storage.count("complete"), 0u);
    EXPECT_EQ(storage.count(std::string("abort scan.ktr ") + StorageImitation::UPLOAD_ID), 1u);
    EXPECT_EQ(storage.events().back(), std::string("abort scan.ktr ") + StorageImitation::UPLOAD_ID);
    EXPECT_FALSE(listed("scan.ktr"));
}

TEST_F(Uploads, RefusedBeforeAnyPartOrPut) {
    makeFile(12000000);
    // The service gives no upload id.
    service.queueReplies("/MultipartAction/", {Imitation::value("")});
    ASSERT_TRUE(startUpload());
    EXPECT_TRUE(risesToOne(followToEnd()));
    EXPECT_TRUE(storage.events().empty());
    EXPECT_EQ(service.count("/MultipartAction/"), 1u);

    // A small upload's URL that does not lead to the storage domain over
    // https gets no PUT.
    makeFile(1000);
    for (const std::string& url : {std::string("https://evil.example/storage/?key=a"),
                                   "http://" + service.origin().substr(8) + "/storage/?key=a"}) {
        service.queueReplies("/MultipartAction/", {Imitation::value(url)});
        ASSERT_TRUE(startUpload());
        EXPECT_TRUE(risesToOne(followToEnd()));
    }
    EXPECT_TRUE(storage.events().empty());
    EXPECT_FALSE(listed("scan.ktr"));
}

// A start reply nesting 100,000 deep (objects or arrays, every try) is read
// on the upload thread without overflowing its stack: no upload id, no URL,
// nothing sent to the storage.
TEST_F(Uploads, DeeplyNestedStartRepliesSendNothing) {
    for (const long long size : {12000000LL, 1000LL}) {
        makeFile(size);
        for (const bool arrays : {false, true}) {
            const Imitation::Reply deep{200, Imitation::nestedJson(arrays, 100000), {}};
            service.queueReplies("/MultipartAction/", {deep, deep, deep});
            ASSERT_TRUE(startUpload());
            EXPECT_TRUE(risesToOne(followToEnd()));
        }
    }
    EXPECT_TRUE(storage.events().empty());
    EXPECT_FALSE(listed("scan.ktr"));
}

TEST_F(Uploads, RefusedUnsentWhenTheFileIsUnusableOrTheClientBusyOrLoggedOut) {
    // A file that cannot be opened, or a folder.
    EXPECT_FALSE(uploadNimbrelFile(L"/nonexistent/scan.ktr"));
    EXPECT_EQ(getNimbrelUploadProgress(), 1.0f);
    makeFile(10);
    const std::string folder = file->path().substr(0, file->path().rfind('/'));
    EXPECT_FALSE(uploadNimbrelFile(std::wstring(folder.begin(), folder.end()).c_str()));
    // A small file that grew past the one-request size once its upload began.
    makeFile(PART + 1);
    EXPECT_FALSE(S3Utils::doSmallUpload(file->widePath()));
    EXPECT_EQ(getNimbrelUploadProgress(), 1.0f);
    EXPECT_TRUE(service.requests().empty());

    // A second upload while one runs.
    makeFile(12000000);
    storage.holdPart(1);
    ASSERT_TRUE(startUpload());
    ASSERT_TRUE(storage.waitForPart(1));
    EXPECT_FALSE(startUpload());
    storage.release();
    EXPECT_TRUE(risesToOne(followToEnd()));
    EXPECT_EQ(storage.count("init"), 1u);

    // Logged out.
    Imitation::logOut();
    service.clearRequests();
    EXPECT_FALSE(startUpload());
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(Uploads, AFileThatShrinksMidUploadIsAbortedNotPadded) {
    makeFile(12000000);
    // Part 3 is read again after its first PUT fails; by then the file ends
    // before it.
    storage.failPartOnce(3);
    ASSERT_TRUE(startUpload());
    ASSERT_TRUE(storage.waitForPart(3));
    file->write(std::vector<uint8_t>(6000000, 1));
    EXPECT_TRUE(risesToOne(followToEnd()));
    EXPECT_EQ(storage.count("put 3"), 1u);
    EXPECT_EQ(storage.count("complete"), 0u);
    EXPECT_EQ(storage.count(std::string("abort scan.ktr ") + StorageImitation::UPLOAD_ID), 1u);
}

// A file that changes while its parts go up (same size, other bytes; or
// another file put in its place) would be stored as a mix of old and new
// bytes: the upload is aborted before the completion, with a message.
TEST_F(Uploads, AFileChangedMidUploadIsAbortedNotCompleted) {
    const std::string abort = std::string("abort scan.ktr ") + StorageImitation::UPLOAD_ID;
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced by another file" : "rewritten in place");
        makeFile(12000000);
        for (int part = 1; part <= 3; ++part) storage.holdPart(part);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(startUpload());
        // Every part has been read and sent by now; only the end can see the change.
        for (int part = 1; part <= 3; ++part) ASSERT_TRUE(storage.waitForPart(part));
        std::vector<uint8_t> other = uploadBytes(12000000);
        for (uint8_t& b : other) b ^= 0x5A;
        if (replaced) {
            const std::string fresh = file->path() + ".new";
            std::ofstream(fresh, std::ios::binary).write(reinterpret_cast<const char*>(other.data()),
                                                         static_cast<std::streamsize>(other.size()));
            ASSERT_EQ(std::rename(fresh.c_str(), file->path().c_str()), 0);
        } else {
            file->write(other);
        }
        storage.release();
        const std::vector<float> progress = followToEnd();
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(risesToOne(progress));
        EXPECT_EQ(storage.count("complete"), 0u);
        EXPECT_EQ(storage.count(abort), 1u);
        EXPECT_NE(printed.find("ERROR : Upload File Changed"), std::string::npos);
        EXPECT_FALSE(listed("scan.ktr"));
        storage.clearEvents();
        storage.unhold();
    }
}

// A completion that the service does not confirm (500 on every try) is not
// a finished upload: it is said so and the upload is aborted on the service.
TEST_F(Uploads, ACompletionTheServiceRefusesIsReportedAndAborted) {
    const std::string abort = std::string("abort scan.ktr ") + StorageImitation::UPLOAD_ID;
    makeFile(12000000);
    storage.failComplete();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(startUpload());
    const std::vector<float> progress = followToEnd();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(risesToOne(progress));
    EXPECT_EQ(storage.count("complete 500"), 3u);
    EXPECT_EQ(storage.count(abort), 1u);
    EXPECT_EQ(storage.events().back(), abort);
    EXPECT_NE(printed.find("ERROR : Upload Completion Failed"), std::string::npos);
    EXPECT_EQ(service.count("/ListFiles/"), 0u);
}

TEST_F(Uploads, AbortBeforeDuringAndAfterThePartsSendsOneAbortAndNoPartAfterIt) {
    const std::string abort = std::string("abort scan.ktr ") + StorageImitation::UPLOAD_ID;
    makeFile(2 * PART);

    // Before: whether or not the service opened the upload in time, it is
    // aborted exactly when it was opened, and no part goes up.
    ASSERT_TRUE(startUpload());
    abortNimbrelUpload();
    EXPECT_TRUE(risesToOne(followToEnd()));
    EXPECT_EQ(storage.count(abort), storage.count("init"));
    EXPECT_EQ(storage.count("put 1") + storage.count("put 2"), 0u);
    storage.clearEvents();

    // During: part 1's reply is held; the abort stops its request and no
    // further pass sends it again.
    storage.holdPart(1);
    ASSERT_TRUE(startUpload());
    ASSERT_TRUE(storage.waitForPart(1));
    ASSERT_TRUE(storage.waitForPart(2));
    abortNimbrelUpload();
    EXPECT_TRUE(risesToOne(followToEnd()));
    storage.release();
    std::vector<std::string> events = storage.events();
    ASSERT_EQ(std::count(events.begin(), events.end(), abort), 1);
    EXPECT_EQ(events.back(), abort);
    EXPECT_EQ(storage.count("complete"), 0u);
    EXPECT_EQ(storage.count("put 1"), 1u);
    storage.clearEvents();
    storage.unhold();

    // After: the ended upload is named in one abort.
    ASSERT_TRUE(startUpload());
    EXPECT_TRUE(risesToOne(followToEnd()));
    abortNimbrelUpload();
    abortNimbrelUpload();
    events = storage.events();
    EXPECT_EQ(std::count(events.begin(), events.end(), abort), 1);
    EXPECT_EQ(events.back(), abort);
    EXPECT_EQ(storage.count("complete"), 1u);
}

TEST_F(Uploads, ResetAbortsAndWaitsForTheUpload) {
    makeFile(2 * PART);
    storage.holdPart(1);
    ASSERT_TRUE(startUpload());
    ASSERT_TRUE(storage.waitForPart(1));
    reset();
    // The upload thread has ended by now.
    EXPECT_EQ(getNimbrelUploadProgress(), 1.0f);
    EXPECT_EQ(storage.count(std::string("abort scan.ktr ") + StorageImitation::UPLOAD_ID), 1u);
    EXPECT_EQ(storage.count("complete"), 0u);
}

// A small upload whose one PUT fails says so as a failed multipart upload
// does, ends at progress 1.0 and asks for no list: the file is not there.
TEST_F(Uploads, ASmallUploadWhosePutFailsSaysSo) {
    // A storage host whose certificate nobody here trusts.
    LoopbackServer untrusted(LoopbackServer::Scheme::Https, "Untrusted Storage Authority");
    const std::string untrustedDomain = "127.0.0.1:" + std::to_string(untrusted.port());
    const char* const cases[] = {"500", "403", "untrusted certificate"};
    makeFile(1000);
    for (const std::string c : cases) {
        ServiceSettingsScope settings;
        if (c == "untrusted certificate") {
            ServiceAddresses addresses = ServiceEndpoints::get();
            addresses.storageDomain = untrustedDomain;
            settings.point(addresses);
            service.queueReplies("/MultipartAction/",
                                 {Imitation::value("https://" + untrustedDomain + "/storage/?key=scan.ktr&X-Amz-" +
                                                   Imitation::SIGNATURE)});
        } else {
            service.queueReplies("/storage/", {Imitation::status(std::stoi(c), "<Error/>")});
        }
        service.clearRequests();
        testing::internal::CaptureStdout();
        ASSERT_TRUE(startUpload());
        const std::vector<float> progress = followToEnd();
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(risesToOne(progress)) << c;
        EXPECT_NE(printed.find("ERROR : Upload Failed"), std::string::npos) << c << ": " << printed;
        EXPECT_EQ(service.count("/ListFiles/"), 0u) << c;
    }
    EXPECT_FALSE(listed("scan.ktr"));
}

// Reset ends an upload's closing file list at once when a slow service
// trickles it (20,000 bytes announced at about 1,300 B/s: a try of 11 s),
// and then tells the service of the abort.
TEST_F(Uploads, ResetEndsAnUploadsClosingListAtOnce) {
    service.setRoute("/ListFiles/", [](const httplib::Request&) {
        return Imitation::trickled(200, Imitation::value("{\"Contents\":[]}").body, 20000, 1300);
    });
    for (const long long size : {1000LL, PART}) {
        SCOPED_TRACE(size);
        makeFile(size);
        service.clearRequests();
        storage.clearEvents();
        ASSERT_TRUE(startUpload());
        ASSERT_TRUE(TestTime::waitUntil([&] { return service.count("/ListFiles/") == 1; }));
        const auto start = std::chrono::steady_clock::now();
        reset();
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count(),
                  TestTime::scaled(std::chrono::seconds(3)).count());
        EXPECT_EQ(getNimbrelUploadProgress(), 1.0f);
        EXPECT_EQ(service.count("/ListFiles/"), 1u);
        const auto actions = service.requests("/MultipartAction/");
        EXPECT_EQ(std::count_if(actions.begin(), actions.end(),
                                [](const auto& r) { return r.target.find("&job=abort&") != std::string::npos; }),
                  1);
    }
}

// The host's abort does not wait on the connection that an upload's slow
// closing list holds for longer than its own deadline (here 1 s; the list's
// is about 3 s).
TEST_F(Uploads, AnAbortWaitsForABusyConnectionOnlyUntilItsDeadline) {
    struct Restore {
        ~Restore() { RequestLimits::setBoundForTesting(0, 0); }
    } restore;
    RequestLimits::setBoundForTesting(2000, 1);
    service.setRoute("/ListFiles/", [](const httplib::Request&) {
        return Imitation::trickled(200, Imitation::value("{\"Contents\":[]}").body, 20000, 1300);
    });
    makeFile(PART);
    ASSERT_TRUE(startUpload());
    ASSERT_TRUE(TestTime::waitUntil([&] { return service.count("/ListFiles/") == 1; }));
    const auto start = std::chrono::steady_clock::now();
    abortNimbrelUpload();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count(),
              (std::chrono::seconds(1) + TestTime::scaled(std::chrono::seconds(1))).count());
    EXPECT_TRUE(risesToOne(followToEnd()));
}

// An error reply's body buys nothing: an upload's PUT, as every API call,
// drops it and ends the request at the piece that passes 16 KiB, with the
// status as the answer.
TEST(UploadErrorBodies, EndAtTheirFirstSixteenKibibytesWithTheirStatus) {
    CloudServiceImitation service;
    service.connectEngine();
    const std::string page(1 << 20, 'x');
    for (const char* path : {"/store/a.ktr", "/api/a"})
        service.setRoute(path, [&page](const httplib::Request&) { return CloudServiceImitation::Reply{403, page, {}}; });
    const std::atomic<bool> stop{false};
    const std::string data(1000, 'd');
    EXPECT_EQ(UploadState::put(*ConnectionPool::create(1), service.origin() + "/store/a.ktr", data.data(),
                               static_cast<long long>(data.size()), stop, nullptr),
              403);

    ApiClient client(service.origin(), {});
    std::string reply;
    const HttpResult result = client.send(HttpRequest::Method::Get, "/api/a", "", {}, "", reply);
    EXPECT_TRUE(result.replied());
    EXPECT_EQ(result.status, 403);
    EXPECT_LE(result.bodyBytes, ApiClient::ERROR_BODY_BYTES + HttpClient::RECEIVE_BUFFER_BYTES);
    EXPECT_EQ(reply, "");
}

TEST(UploadText, RemoteNameIsThePathsLastPart) {
    for (const wchar_t* path : {L"C:\\data\\scan.ktr", L"/Users/a/scan.ktr", L"scan.ktr", L"a/b\\scan.ktr"})
        EXPECT_EQ(S3Utils::remoteName(path), L"scan.ktr") << std::wstring(path).size();
}

TEST(UploadText, OnlyHttpsUrlsOfTheStorageDomainAreUsable) {
    const std::string domain = "storage.example.com";
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://storage.example.com/b/k?X-Amz-Signature=s", true},
        {"http://storage.example.com/b/k", false},
        {"https://storage.example.com.evil.net/b/k", false},
        {"https://storage.example.com@evil.net/b/k", false},
        {"https://evil.net/storage.example.com/b/k", false},
        {"https://storage.example.com/b/k\r\nX-Evil: 1", false},
        {"https://storage.example.com", false},
        {"", false},
    };
    for (const auto& [url, usable] : cases) {
        std::string origin, target;
        EXPECT_EQ(PresignedUrl::split(url, domain, origin, target), usable) << url;
        if (usable) EXPECT_EQ(origin + target, url);
    }
}

}  // namespace
