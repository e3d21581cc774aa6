// The user's files on the cloud service through the C interface: list,
// signed links, e-mail and deletion, against the HTTPS imitation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

#include "FerroxEngine.h"
#include "net/FileListText.h"
#include "net/Json.h"
#include "net/S3Utils.h"
#include "support/CloudServiceImitation.h"

namespace {

using Imitation = CloudServiceImitation;

// A request body as the JSON value it holds (null when it is not JSON):
// bodies are compared by value, not by how their writer escapes.
picojson::value json(const std::string& body) {
    picojson::value value;
    return picojson::parse(value, body).empty() ? value : picojson::value();
}

picojson::value keyArray(const std::string& key) {
    return picojson::value(picojson::array{picojson::value(picojson::object{{"Key", picojson::value(key)}})});
}

class CloudFiles : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(service.connectLoggedIn(), 0); }
    Imitation service;
};

TEST_F(CloudFiles, ListGivesThreeFieldRecordsFromOneRequest) {
    EXPECT_EQ(std::wstring(listNimbrelFiles()),
              L"/bridge.ktr,2024-05-01T10:00:00.000Z,1048576,/pier.ktr,2024-05-02T08:30:00.000Z,900,");
    const auto lists = service.requests("/ListFiles/");
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].target, "/ListFiles/");
    EXPECT_EQ(Imitation::header(lists[0], "Authorization"), std::string("Bearer ") + Imitation::TOKEN);
}

TEST_F(CloudFiles, ListRepliesOfEveryShape) {
    struct Case {
        std::string value;  // the "value" text of the list reply
        std::wstring list;
    };
    std::string manyEmptyObjects;
    for (int i = 0; i < 200; ++i) manyEmptyObjects += ",{}";
    const std::vector<Case> cases = {
        {R"({"Contents":[{"Key":"eu/abc/bridge.ktr","LastModified":"2024-05-01T10:00:00.000Z","Size":1048576}]})",
         L"/bridge.ktr,2024-05-01T10:00:00.000Z,1048576,"},
        // Numbers and strings as they come; a key without an inner '/'
        // still makes a record that begins with '/'; other members and
        // repeated ones (the last counts) are as an object has them.
        {R"({"Contents":[{"Key":"bare.ktr","LastModified":17,"Size":"9"},{"Key":"/top.ktr","LastModified":"d",)"
         R"("ETag":{"x":[1,"]"]},"Size":1,"Size":2}],"Other":[{}]})",
         L"/bare.ktr,17,9,/top.ktr,d,2,"},
        {"{\"Contents\":[{\"Key\":\"eu/abc/Br\xC3\xBC" "cke.ktr\",\"LastModified\":\"d\",\"Size\":1}]}",
         L"/Br\u00FCcke.ktr,d,1,"},
        // Members read past whatever they hold: here more empty objects
        // than picojson's own skipping can count.
        {R"({"Contents":[{"Key":"eu/abc/a.ktr","Tags":[{})" + manyEmptyObjects + R"(],"LastModified":"d","Size":1}]})",
         L"/a.ktr,d,1,"},
        // Not an array, an element not an object, not JSON.
        {R"({"Contents":{"Key":"eu/abc/a.ktr"}})", L""},
        {R"({"Contents":[{"Key":"eu/abc/a.ktr"},7]})", L""},
        {"not json", L""},
    };
    for (const Case& c : cases) {
        service.queueReplies("/ListFiles/", {Imitation::value(c.value)});
        EXPECT_EQ(S3Utils::listFiles(), c.list) << c.value;
    }
}

// A name that would cut the host's text (NUL), act on what shows it (ESC,
// BEL, C1 CSI) or cannot be read (not UTF-8) costs its own entry alone,
// with a message that shows it escaped; every other file is listed.
TEST_F(CloudFiles, AHostileNameLeavesOutItsOwnEntryAlone) {
    const std::string hostile[] = {std::string("eu/xyz/a\0b.ktr", 14), "eu/xyz/\x1b[2Jred.ktr", "eu/xyz/bell\x07.ktr",
                                   "eu/xyz/\xC3(.ktr", "eu/xyz/csi\xC2\x9B" "2J.ktr"};
    const std::wstring expected = L"/first.ktr,d,1,/Br\u00FCcke.ktr,d,3,";
    for (const std::string& key : hostile) {
        service.setFiles({{"eu/xyz/first.ktr", "d", 1}, {key, "d", 2}, {"eu/xyz/Br\xC3\xBC" "cke.ktr", "d", 3}});
        testing::internal::CaptureStdout();
        const wchar_t* list = listNimbrelFiles();
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(std::wstring(list), expected) << printed;
        EXPECT_EQ(std::wcslen(list), expected.size());
        EXPECT_NE(printed.find("File left out of the list"), std::string::npos);
        const std::string name = key.substr(key.rfind('/'));
        EXPECT_EQ(printed.find(name), std::string::npos) << "the raw name was printed";
        for (const char raw : {'\0', '\x1b', '\x07'}) EXPECT_EQ(printed.find(raw), std::string::npos);
    }
    // A bad date or size is as bad as a bad name.
    service.setFiles({{"eu/xyz/first.ktr", "d\x1b", 1}, {"eu/xyz/last.ktr", "d", 3}});
    testing::internal::CaptureStdout();
    EXPECT_EQ(std::wstring(listNimbrelFiles()), L"/last.ktr,d,3,");
    EXPECT_NE(testing::internal::GetCapturedStdout().find("File left out of the list: /first.ktr"), std::string::npos);
}

// An object is listed only when its record reads back as what the service
// said: a host cuts the text at each '/' and at the commas. Any other object
// costs its own entry alone, with a message naming why.
TEST_F(CloudFiles, AnObjectWhoseRecordWouldNotReadBackIsLeftOut) {
    const struct {
        const char* object;  // the middle object of three
        const char* why;
    } cases[] = {
        {R"({"Key":"eu/xyz/b.ktr","LastModified":"d","Size":"5,/injected.ktr,2024,1"})", "a size that is not a number"},
        {R"({"Key":"eu/xyz/b.ktr","LastModified":"d","Size":"12a"})", "a size that is not a number"},
        {R"({"Key":"eu/xyz/b.ktr","LastModified":"d","Size":-5})", "a size that is not a number"},
        {R"({"Key":"eu/xyz/b.ktr","LastModified":"d","Size":""})", "a size that is not a number"},
        {R"({"Key":"eu/xyz/b,c.ktr","LastModified":"d","Size":1})", "a separator in its name or date"},
        {R"({"Key":"eu/xyz/b.ktr","LastModified":"2024,/x.ktr","Size":1})", "a separator in its name or date"},
        {R"({"Key":"eu/xyz/b.ktr","LastModified":"2024/05/01","Size":1})", "a separator in its name or date"},
        {R"({"Key":"eu/xyz/b.ktr","Size":1})", "a field of the wrong type"},
        {R"({"Key":"eu/xyz/b.ktr","LastModified":null,"Size":1})", "a field of the wrong type"},
        {R"({"Key":"eu/xyz/b.ktr","LastModified":"d","Size":true})", "a field of the wrong type"},
        {R"({"Key":"eu/xyz/b.ktr","LastModified":["d"],"Size":1})", "a field of the wrong type"},
        {R"({"Key":"eu/xyz/b.ktr","LastModified":"d","Size":{"n":1}})", "a field of the wrong type"},
        {R"({"LastModified":"d","Size":1})", "no key"},
        {R"({"Key":7,"LastModified":"d","Size":1})", "no key"},
        {R"({"Key":["eu/xyz/b.ktr"],"LastModified":"d","Size":1})", "no key"},
        {R"({})", "no key"},
    };
    for (const auto& c : cases) {
        service.queueReplies("/ListFiles/", {Imitation::value(std::string(R"({"Contents":[{"Key":"eu/xyz/a.ktr",)") +
                                                              R"("LastModified":"d","Size":1},)" + c.object +
                                                              R"(,{"Key":"eu/xyz/c.ktr","LastModified":"d","Size":3}]})")});
        testing::internal::CaptureStdout();
        EXPECT_EQ(std::wstring(listNimbrelFiles()), L"/a.ktr,d,1,/c.ktr,d,3,") << c.object;
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find(std::string("File left out of the list: ")), std::string::npos) << printed;
        EXPECT_NE(printed.find(std::string("(") + c.why + ")"), std::string::npos) << c.object << "\n" << printed;
    }
}

// An element of the list that cannot be read at all costs itself alone,
// with its line: the other files are listed from the one request.
TEST_F(CloudFiles, AnElementThatCannotBeReadIsLeftOutAlone) {
    const std::string deep = Imitation::nestedJson(true, Json::MAX_DEPTH + 1);
    const struct {
        std::string element;  // the second of four
        const char* why;
    } cases[] = {
        {R"({"Key":"eu/xyz/b\udcff.ktr","LastModified":"d","Size":2})", "not valid JSON"},         // a lone low half
        {R"({"Key":"eu/xyz/b\ud800.ktr","LastModified":"d","Size":2})", "not valid JSON"},         // a lone high half
        {R"({"Key":"eu/xyz/b\udc00\ud800.ktr","LastModified":"d","Size":2})", "not valid JSON"},   // a reversed pair
        {R"({"Key":"eu/xyz/b\ud800","LastModified":"d","Size":2})", "not valid JSON"},             // at the quote
        {R"({"K\udcffey":"eu/xyz/b.ktr","LastModified":"d","Size":2})", "not valid JSON"},         // in a member name
        {R"({"Key":"eu/xyz/b.ktr","ETag":"\udcff","LastModified":"d","Size":2})", "not valid JSON"},
        {R"({"Key":"eu/xyz/b.ktr","LastModified":"d","Size":2,"Tags":)" + deep + "}", "nested too deep"},
        {R"("<html>")", "not an object"},
        {R"(7)", "not an object"},
        {R"([{"Key":"eu/xyz/b.ktr","LastModified":"d","Size":2}])", "not an object"},
    };
    for (const auto& c : cases) {
        service.clearRequests();
        service.queueReplies("/ListFiles/", {Imitation::value(R"({"Contents":[{"Key":"eu/xyz/a.ktr","LastModified":"d","Size":1}, )" +
                                                              c.element +
                                                              R"( ,{"Key":"eu/xyz/c.ktr","LastModified":"d","Size":3},)"
                                                              R"({"Key":"eu/xyz/d.ktr","LastModified":"d","Size":4}]})")});
        testing::internal::CaptureStdout();
        EXPECT_EQ(std::wstring(listNimbrelFiles()), L"/a.ktr,d,1,/c.ktr,d,3,/d.ktr,d,4,") << c.element;
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find(std::string("File left out of the list: an object (") + c.why + ")"), std::string::npos)
            << c.element << "\n" << printed;
        EXPECT_EQ(service.count("/ListFiles/"), 1u) << c.element;
    }
}

// A "value" text that holds no list at all says so once per call, and is
// not asked for again: the service answered.
TEST_F(CloudFiles, AListTextThatCannotBeReadSaysSoOncePerCall) {
    const struct {
        std::string value;
        const char* why;
    } cases[] = {
        {"<html>", "not a JSON object"},
        {Imitation::nestedJson(true, 100000), "not a JSON object"},
        {R"({"Contents":[{"Key":"eu/xyz/a.ktr","LastModified":"d","Size":1})", "not JSON"},
        {R"({"Contents":{"Key":"eu/xyz/a.ktr"}})", "no array \"Contents\""},
    };
    for (const auto& c : cases) {
        service.clearRequests();
        service.setRoute("/ListFiles/", [&c](const httplib::Request&) { return Imitation::value(c.value); });
        testing::internal::CaptureStderr();
        EXPECT_EQ(std::wstring(listNimbrelFiles()), L"");
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("The file list from the Nimbrel API cannot be read: ") + c.why + "\n");
        EXPECT_EQ(service.count("/ListFiles/"), 1u);
    }
}

// A number is listed as the number it is: a size, a whole number of
// bytes, as its whole part (at the 64-bit limit past it, as an account
// number is read: neither dropped nor cut to its leading digit); a date
// that is a number as the service wrote it, or as plain digits when whole.
TEST_F(CloudFiles, ANumberIsListedAsTheNumberItIs) {
    const std::string digits(10000, '9');
    const struct {
        std::string modified;
        std::string size;
        std::wstring listed;
    } cases[] = {
        {"1", "123456789012345678901234567890", L"/a.ktr,1,9223372036854775807,"},
        {"1", "1e20", L"/a.ktr,1,9223372036854775807,"},
        {"1", "9223372036854775808", L"/a.ktr,1,9223372036854775807,"},
        {"1", "1e309", L"/a.ktr,1,9223372036854775807,"},
        {"1", digits, L"/a.ktr,1,9223372036854775807,"},
        {"1", "1e-5", L"/a.ktr,1,0,"},
        {"1", "2.5e-7", L"/a.ktr,1,0,"},
        {"1", "1.5", L"/a.ktr,1,1,"},
        {"1", "2.5e3", L"/a.ktr,1,2500,"},
        {"1e-5", "7", L"/a.ktr,1e-5,7,"},
        {"0.1", "7", L"/a.ktr,0.1,7,"},
        {"1.5e3", "7", L"/a.ktr,1500,7,"},
        {"1e309", "7", L"/a.ktr,9223372036854775807,7,"},
    };
    for (const auto& c : cases) {
        service.queueReplies("/ListFiles/", {Imitation::value(R"({"Contents":[{"Key":"eu/xyz/a.ktr","LastModified":)" +
                                                              c.modified + R"(,"Size":)" + c.size + "}]}")});
        EXPECT_EQ(std::wstring(listNimbrelFiles()), c.listed) << c.modified << " " << c.size.substr(0, 40);
    }
}

// A list of a million empty objects lists nothing and says so in a few
// lines, not a million.
TEST_F(CloudFiles, AMillionEmptyObjectsListNothingInAFewLines) {
    constexpr long long COUNT = 1000000;
    std::string contents = "{}";
    for (long long i = 1; i < COUNT; ++i) contents += ",{}";
    service.queueReplies("/ListFiles/", {Imitation::value(R"({"Contents":[)" + contents + "]}")});
    testing::internal::CaptureStdout();
    EXPECT_EQ(S3Utils::listFiles(), L"");
    const std::string printed = testing::internal::GetCapturedStdout();
    size_t lines = 0;
    for (const char c : printed) lines += c == '\n';
    EXPECT_EQ(lines, static_cast<size_t>(FileListText::MAX_LEFT_OUT_MESSAGES + 1)) << printed.substr(0, 2000);
    EXPECT_NE(printed.find(std::to_string(COUNT - FileListText::MAX_LEFT_OUT_MESSAGES) +
                           " more files left out of the list"),
              std::string::npos);
}

// A list whose every entry is left out is the service's answer, not an empty
// list: it is asked for once, and the host call prints the capped messages
// once.
TEST_F(CloudFiles, AListWhoseEveryEntryIsLeftOutIsAskedForOnce) {
    constexpr int COUNT = 100;
    std::vector<Imitation::File> files;
    for (int i = 0; i < COUNT; ++i) files.push_back({"eu/xyz/b," + std::to_string(i) + ".ktr", "d", 1});
    service.setFiles(files);
    testing::internal::CaptureStdout();
    EXPECT_EQ(std::wstring(listNimbrelFiles()), L"");
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(service.count("/ListFiles/"), 1u);
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), FileListText::MAX_LEFT_OUT_MESSAGES + 1)
        << printed.substr(0, 3000);
    EXPECT_NE(printed.find(std::to_string(COUNT - FileListText::MAX_LEFT_OUT_MESSAGES) +
                           " more files left out of the list"),
              std::string::npos);
}

// An account whose list reply passes the old 16 MiB cap is listed whole.
TEST_F(CloudFiles, AnAccountPastSixteenMegabytesIsListedWhole) {
    constexpr int COUNT = 40000;
    const std::string padding(400, 'p');
    std::string contents;
    for (int i = 0; i < COUNT; ++i)
        contents += std::string(i == 0 ? "" : ",") + R"({"Key":"eu/xyz/)" + padding + std::to_string(i) +
                    R"(.ktr","LastModified":"2024-05-01T10:00:00.000Z","Size":)" + std::to_string(i) + "}";
    Imitation::Reply reply = Imitation::value(R"({"Contents":[)" + contents + "]}");
    ASSERT_GT(reply.body.size(), 16u * 1024 * 1024);
    service.queueReplies("/ListFiles/", {std::move(reply)});
    const std::wstring list = listNimbrelFiles();
    size_t records = 0;
    for (const wchar_t c : list) records += c == L'/';
    EXPECT_EQ(records, static_cast<size_t>(COUNT));
    const std::wstring last = L"/" + std::wstring(padding.begin(), padding.end()) + L"39999.ktr,";
    EXPECT_NE(list.find(last), std::wstring::npos);
    EXPECT_EQ(service.count("/ListFiles/"), 1u);
}

// A list reply past the budget is not read, is asked for once, and says
// why the list is empty instead of reading as "no files".
TEST_F(CloudFiles, AListTooLargeToKeepSaysSo) {
    service.loopback().setHandler([](const httplib::Request& request, httplib::Response& response) {
        if (request.path == "/GetNimbrelData/") {
            response.set_content(R"({"value":"{\"storage_used\":5}"})", "application/json");
            return;
        }
        // Announced past the budget; written only as far as the client reads.
        const size_t length = static_cast<size_t>(S3Utils::LIST_REPLY_BYTES) + 1;
        response.set_content_provider(length, "application/json",
                                      [](size_t, size_t left, httplib::DataSink& sink) {
                                          const std::string block(std::min<size_t>(left, 65536), ' ');
                                          return sink.write(block.data(), block.size());
                                      });
    });
    testing::internal::CaptureStderr();
    EXPECT_EQ(std::wstring(listNimbrelFiles()), L"");
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("The file list is too large to show"), std::string::npos) << printed;
    EXPECT_EQ(service.count("/ListFiles/"), 1u);
}

TEST_F(CloudFiles, EmptyListIsAskedTenTimesOnlyWhileTheAccountStoresSomething) {
    service.setFiles({});
    EXPECT_EQ(std::wstring(listNimbrelFiles()), L"");
    EXPECT_EQ(service.count("/ListFiles/"), 10u);

    Imitation::logOut();
    service.connectEngine();
    service.setAccountData(0, 100, 1);
    ASSERT_EQ(service.logIn(), 0);
    service.clearRequests();
    EXPECT_EQ(std::wstring(listNimbrelFiles()), L"");
    EXPECT_EQ(service.count("/ListFiles/"), 0u);
}

// A service that stopped answering is tried three times, not thirty.
TEST_F(CloudFiles, ListStopsAtTheFirstTryWithoutAReply) {
    ASSERT_GT(getNimbrelStorage(), 0);  // cached for the list's gate
    service.stop();
    testing::internal::CaptureStdout();
    EXPECT_EQ(std::wstring(listNimbrelFiles()), L"");
    const std::string out = testing::internal::GetCapturedStdout();
    size_t lines = 0;
    for (size_t at = out.find("Unable to call Nimbrel API..."); at != std::string::npos;
         at = out.find("Unable to call Nimbrel API...", at + 1))
        ++lines;
    EXPECT_EQ(lines, 3u);
}

TEST_F(CloudFiles, SignedUrlAsksForTheKeyWithHostTextEncoded) {
    EXPECT_EQ(S3Utils::getSignedURL(L"bridge.ktr"), service.signedUrl("eu/xyz/bridge.ktr"));
    EXPECT_EQ(service.requests("/GetSignedURL/").back().target, "/GetSignedURL/?file=eu/xyz/bridge.ktr");

    EXPECT_EQ(S3Utils::getSignedURL(L"a b&c+d=\u00E9.ktr"), service.signedUrl("eu/xyz/a b&c+d=\u00E9.ktr"));
    EXPECT_EQ(service.requests("/GetSignedURL/").back().target,
              "/GetSignedURL/?file=eu/xyz/a%20b%26c%2Bd%3D%C3%A9.ktr");
}

TEST_F(CloudFiles, EmailSendsTheSignedLinkInAJsonArray) {
    emailNimbrelLink(L"bridge.ktr", L"bob+1@example.com", 7);
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/GetSignedURL/?duration=7&file=eu/xyz/bridge.ktr");
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].target, "/SendEmail/?email=bob%2B1%40example.com&time=7");
    EXPECT_EQ(json(requests[1].body), picojson::value(picojson::array{picojson::value(service.signedUrl("eu/xyz/bridge.ktr"))}));
    EXPECT_EQ(Imitation::header(requests[1], "Content-Type"), "application/x-www-form-urlencoded; charset=UTF-8");
    EXPECT_EQ(Imitation::header(requests[1], "Authorization"), std::string("Bearer ") + Imitation::TOKEN);

    // No link, no e-mail; logged out, nothing at all.
    service.clearRequests();
    service.queueReplies("/GetSignedURL/", {Imitation::value("")});
    emailNimbrelLink(L"bridge.ktr", L"bob@example.com", 7);
    EXPECT_EQ(service.count("/SendEmail/"), 0u);
    Imitation::logOut();
    emailNimbrelLink(L"bridge.ktr", L"bob@example.com", 7);
    EXPECT_EQ(service.requests().size(), 1u);
}

TEST_F(CloudFiles, DeleteThenListNoLongerShowsTheFile) {
    testing::internal::CaptureStdout();
    EXPECT_TRUE(deleteNimbrelFile(L"bridge.ktr"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "DELETE : 1\n");
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/DeleteFiles/");
    EXPECT_EQ(json(requests[0].body), keyArray("eu/xyz/bridge.ktr"));
    EXPECT_EQ(Imitation::header(requests[0], "Content-Type"), "application/x-www-form-urlencoded; charset=UTF-8");
    EXPECT_EQ(requests[1].target, "/ListFiles/");
    EXPECT_EQ(std::wstring(listNimbrelFiles()), L"/pier.ktr,2024-05-02T08:30:00.000Z,900,");
}

TEST_F(CloudFiles, DeleteStatusesAndAQuotedName) {
    // A quote in the name stays inside the one key of the body.
    service.setFiles({{"eu/xyz/say \"hi\".ktr", "d", 1}, {"eu/xyz/keep.ktr", "d", 2}});
    EXPECT_TRUE(deleteNimbrelFile(L"say \"hi\".ktr"));
    EXPECT_EQ(json(service.requests("/DeleteFiles/").back().body), keyArray("eu/xyz/say \"hi\".ktr"));
    EXPECT_EQ(service.files().size(), 1u);

    service.queueReplies("/DeleteFiles/", {Imitation::status(206, "{}")});
    EXPECT_TRUE(deleteNimbrelFile(L"keep.ktr"));
    service.clearRequests();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(deleteNimbrelFile(L"gone.ktr"));  // 404
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "DELETE : 0\n");
    EXPECT_EQ(service.count("/ListFiles/"), 0u);

    Imitation::logOut();
    service.clearRequests();
    EXPECT_FALSE(deleteNimbrelFile(L"keep.ktr"));
    EXPECT_TRUE(service.requests().empty());
}

// Whatever happens, the password, the ID token and signed URLs never reach
// standard output or standard error.
TEST_F(CloudFiles, SecretsAreNeverPrinted) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    service.queueReplies("/Login/", {Imitation::status(400), Imitation::status(500), {200, "[\"x\"]", {}}});
    for (int i = 0; i < 4; ++i) service.logIn();
    listNimbrelFiles();
    getNimbrelStorage();
    getNimbrelTier();
    S3Utils::getSignedURL(L"bridge.ktr");
    emailNimbrelLink(L"bridge.ktr", L"bob@example.com", 7);
    deleteNimbrelFile(L"bridge.ktr");
    deleteNimbrelFile(L"missing.ktr");
    service.queueReplies("/GetSignedURL/", {{200, "[1]", {}}, Imitation::status(502)});
    S3Utils::getSignedURL(L"bridge.ktr");
    service.stop();
    emailNimbrelLink(L"pier.ktr", L"bob@example.com", 7);
    service.logIn();
    const std::string printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("LOGIN FAIL 400"), std::string::npos);
    for (const std::string secret : {std::string(Imitation::PASSWORD), std::string(Imitation::TOKEN),
                                     std::string(Imitation::SIGNATURE), std::string("X-Amz")})
        EXPECT_EQ(printed.find(secret), std::string::npos) << secret << " printed in:\n" << printed;
}

}  // namespace
