// Every URL the engine takes goes through one parser: hostile URLs are
// refused alike by the streaming client, the plain fetch, the API origin
// check, the content server check and the presigned upload check, and an
// IPv6 loopback server is reached by its literal.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/ApiClient.h"
#include "net/Endpoint.h"
#include "net/Network.h"
#include "net/PlainFetch.h"
#include "net/PresignedUrl.h"
#include "net/RangedReadPool.h"
#include "net/ServiceEndpoints.h"
#include "support/LoopbackServer.h"
#include "support/ServiceSettingsScope.h"

namespace {

struct HostileUrl {
    const char* name;
    std::string url;  // http://127.0.0.1:8080/... or like it
    const char* why;
};

void PrintTo(const HostileUrl& c, std::ostream* os) { *os << c.name; }

std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The same URL as each user of the parser would get it.
std::string asHttps(const std::string& url) {
    return url.compare(0, 7, "http://") == 0 ? "https://" + url.substr(7) : url;
}

class HostileUrls : public testing::TestWithParam<HostileUrl> {};

TEST_P(HostileUrls, AreRefusedByEveryUser) {
    const HostileUrl& c = GetParam();
    std::string why;
    EXPECT_FALSE(Endpoint::parse(c.url, &why));
    EXPECT_EQ(why, c.why);
    EXPECT_THROW(Network{wide(c.url)}, std::invalid_argument);

    const std::string https = asHttps(c.url);
    std::string origin, target;
    EXPECT_FALSE(PresignedUrl::split(https, "127.0.0.1:8080", origin, target));
    // The origin users get the text up to the path, the plain fetch the
    // path apart.
    const size_t path = c.url.find("/content/");
    const bool hostileOrigin = !Endpoint::parse(c.url.substr(0, path));
    if (hostileOrigin) EXPECT_FALSE(ApiClient::isApiOrigin(asHttps(c.url.substr(0, path))));
    EXPECT_FALSE(PlainFetch::address(c.url.substr(0, path), c.url.substr(path)));

    ServiceSettingsScope settings;
    ServiceAddresses content = settings.previousAddresses();
    content.content = "https://127.0.0.1:8080/content";
    settings.point(content);
    EXPECT_FALSE(RangedReadPool::isContentUrl(https));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileUrls,
    testing::Values(
        HostileUrl{"User", "http://user@127.0.0.1:8080/content/a", "user information"},
        HostileUrl{"HostPortAtOther", "http://127.0.0.1:8080@evil.example:8080/content/a", "user information"},
        HostileUrl{"LineBreak", "http://127.0.0.1:8080/content/a\r\nX-Injected: 1", "control character"},
        HostileUrl{"TabInHost", "http://127.0.0.1\t:8080/content/a", "control character"},
        HostileUrl{"Delete", "http://127.0.0.1:8080/content/a\x7f", "control character"},
        HostileUrl{"OtherScheme", "ftp://127.0.0.1:8080/content/a", "scheme is not http or https"},
        HostileUrl{"NoScheme", "127.0.0.1:8080/content/a", "no scheme"},
        HostileUrl{"EncodedHost", "http://%31%32%37.0.0.1:8080/content/a", "bad host"},
        HostileUrl{"ShortenedIpv4", "http://127.1:8080/content/a", "bad host"},
        HostileUrl{"Backslash", "http://evil.example\\@127.0.0.1:8080/content/a", "user information"},
        HostileUrl{"NoHost", "http://:8080/content/a", "bad host"},
        HostileUrl{"Ipv6ZoneId", "http://[fe80::1%25lo]:8080/content/a", "bad host"},
        HostileUrl{"Ipv6Rewritten", "http://[0:0:0:0:0:0:0:1]:8080/content/a", "bad host"},
        HostileUrl{"Fragment", "http://127.0.0.1:8080/content/a#b", "fragment"},
        HostileUrl{"PortZero", "http://127.0.0.1:0/content/a", "bad port"},
        HostileUrl{"PortTooLarge", "http://127.0.0.1:65536/content/a", "bad port"},
        HostileUrl{"PaddedPort", "http://127.0.0.1:08080/content/a", "bad port"}),
    [](const testing::TestParamInfo<HostileUrl>& info) { return std::string(info.param.name); });

// Sound URLs of another host, port, scheme or path are refused by the users
// that expect one server.
TEST(Endpoint, EachUserTakesOnlyItsOwnServer) {
    std::string origin, target;
    EXPECT_TRUE(PresignedUrl::split("https://storage.test/b/k?X-Sig=a%2Fb&p=1", "storage.test", origin, target));
    EXPECT_EQ(origin, "https://storage.test");
    EXPECT_EQ(target, "/b/k?X-Sig=a%2Fb&p=1");
    for (const char* other : {"https://storage.test.evil/b", "http://storage.test/b", "https://storage.test:444/b",
                              "https://evil/storage.test/b", "https://storage.test?b", "https://STORAGE.test/b"})
        EXPECT_FALSE(PresignedUrl::split(other, "storage.test", origin, target)) << other;

    EXPECT_TRUE(ApiClient::isApiOrigin("https://api.test"));
    EXPECT_TRUE(ApiClient::isApiOrigin("https://[::1]:8443"));
    for (const char* other : {"http://api.test", "https://api.test/", "https://api.test?x", "https://api.test/v1"})
        EXPECT_FALSE(ApiClient::isApiOrigin(other)) << other;

    EXPECT_EQ(PlainFetch::address("http://h.test:81", "/d/v er"),
              std::optional<std::string>("http://h.test:81/d/v%20er"));
    EXPECT_FALSE(PlainFetch::address("http://h.test:81/", "/d"));
    EXPECT_FALSE(PlainFetch::address("http://h.test:81", "d"));
    EXPECT_FALSE(PlainFetch::address("http://h.test:81", "/d\r\nX: 1"));

    ServiceSettingsScope settings;
    ServiceAddresses content = settings.previousAddresses();
    content.content = "https://c.test/content";
    settings.point(content);
    EXPECT_TRUE(RangedReadPool::isContentUrl("https://c.test/content/u/a.ktr?sig=1"));
    for (const char* other : {"https://c.test/contentother/a", "http://c.test/content/a",
                              "https://c.test:444/content/a", "https://c.test.evil/content/a",
                              "https://c.test/other/content/a"})
        EXPECT_FALSE(RangedReadPool::isContentUrl(other)) << other;
}

// An IPv6 literal names its server as well as an IPv4 address does: the
// parser keeps the brackets, and the connection goes to ::1.
TEST(Endpoint, AnIpv6LoopbackServerIsReachedByItsLiteral) {
    LoopbackServer server(LoopbackServer::Scheme::Http, LoopbackServer::Loopback::V6);
    server.setReply("/a.ktr?info", "{}");
    server.setReply("/v", "2024.6.1");
    Network network(server.url("/a.ktr"));
    EXPECT_EQ(network.getHost(), "[::1]");
    char out[2];
    EXPECT_EQ(network.processQuery("?info", out, 2), 2);
    EXPECT_EQ(PlainFetch::simpleGet(server.origin(), "/v", 64), "2024.6.1");
    EXPECT_EQ(server.targets(), (std::vector<std::string>{"/a.ktr?info", "/v"}));
}

}  // namespace
