// Runs the real viewer on the real engine under Xvfb with a demo cloud and
// checks its screenshot: the cloud is drawn, the grid's axes meet where the
// drawing origin lands, the watermark sits bottom-right and the control
// panel is drawn; the same cloud opened with "Stream" by an https URL of the
// loopback content server, or from the loopback cloud service by its check
// box after a login, draws the same frame.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/CloudServiceImitation.h"
#include "support/ContentServer.h"
#include "support/LoopbackServer.h"

namespace {
const std::string kWorkDir = KTR_VIEWER_E2E_DIR;

struct Rgb {
    int r, g, b;
};

struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> data;

    Rgb at(int x, int y) const {
        const size_t i = (static_cast<size_t>(y) * width + x) * 3;
        return {data[i], data[i + 1], data[i + 2]};
    }

    // Pixels of the rectangle [x0, x1) x [y0, y1) that pass the test.
    template <typename Test>
    int Count(int x0, int y0, int x1, int y1, Test test) const {
        int count = 0;
        for (int y = std::max(y0, 0); y < std::min(y1, height); ++y)
            for (int x = std::max(x0, 0); x < std::min(x1, width); ++x) count += test(at(x, y)) ? 1 : 0;
        return count;
    }
};

bool ReadPpm(const std::string& path, Image& image) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maximum = 0;
    in >> magic >> image.width >> image.height >> maximum;
    in.get();
    if (!in || magic != "P6" || maximum != 255 || image.width <= 0 || image.height <= 0) return false;
    image.data.resize(static_cast<size_t>(image.width) * image.height * 3);
    in.read(reinterpret_cast<char*>(image.data.data()), static_cast<std::streamsize>(image.data.size()));
    return static_cast<bool>(in);
}

bool Exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

int RunCommand(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool IsRed(const Rgb& c) { return c.r > c.g + 50 && c.r > c.b + 50; }
bool IsBlue(const Rgb& c) { return c.b > c.r + 50 && c.b > c.g + 50; }
bool IsGreen(const Rgb& c) { return c.g > c.r + 25 && c.g > c.b + 25; }
bool IsOrange(const Rgb& c) { return c.r > 170 && c.r > c.b + 100 && c.g > 90 && c.g < 175; }
bool IsPanel(const Rgb& c) { return c.r < 72 && c.g < 72 && c.b < 72 && std::abs(c.r - c.b) < 6; }

// Whether a pixel within radius of (x, y) passes the test.
template <typename Test>
bool Near(const Image& image, double x, double y, int radius, Test test) {
    const int cx = static_cast<int>(std::lround(x)), cy = static_cast<int>(std::lround(y));
    return image.Count(cx - radius, cy - radius, cx + radius + 1, cy + radius + 1, test) > 0;
}

struct Screenshot {
    Image image;
    std::map<std::string, std::pair<double, double>> marks;
};

const std::string kVersionText = "2024.5.9067.17932";

// The maker's web server as the viewer's update check finds it: the
// viewer's own version, so that no dialog covers the picture and no run
// reaches outside this machine.
class MakerServer {
public:
    MakerServer() {
        server.setHandler([](const httplib::Request& request, httplib::Response& response) {
            if (request.target == "/downloads/software.ver") {
                response.set_content(kVersionText, "text/plain");
            } else {
                response.status = 404;
            }
        });
        setenv("FERROX_UPDATE_HOST", server.origin().c_str(), 1);
    }
    ~MakerServer() { unsetenv("FERROX_UPDATE_HOST"); }

private:
    LoopbackServer server;
};

// Builds a small demo cloud (once per test program).
std::string DemoScene() {
    const std::string cloud = kWorkDir + "/scene.ktr";
    static bool built = false;
    if (built) return cloud;
    EXPECT_EQ(RunCommand("mkdir -p '" + kWorkDir + "'"), 0);
    EXPECT_EQ(RunCommand(std::string("'") + KTR_BUILD_DEMO + "' --points 400000 '" + cloud + "' > '" + kWorkDir +
                         "/build.log' 2>&1"),
              0)
        << "see " << kWorkDir << "/build.log";
    built = true;
    return cloud;
}

// Runs the viewer under Xvfb on a cloud (the demo file, or a source: an
// https URL that it opens with "Stream", or "nimbrel:" and a cloud-service
// file name) and reads back its screenshot (kept as <name>.ppm) and marks;
// with a pick file, the viewer also double-clicks the cloud and reports
// there.
void TakeScreenshot(Screenshot& shot, const std::string& pickFile = "", const std::string& source = "",
                    const std::string& name = "screenshot") {
    const std::string cloud = DemoScene();
    MakerServer maker;
    // A source on the loopback cloud servers goes to the driver that can
    // trust their authorities.
    const std::string opened = source.empty() ? cloud : source;
    const std::string driver = source.empty() ? KTR_VIEWER_SNAPSHOT : KTR_VIEWER_CLOUD_SNAPSHOT;
    ASSERT_EQ(RunCommand(std::string("'") + KTR_XVFB_RUN + "' -a -s '-screen 0 1600x1200x24' '" +
                         driver + "' '" + opened + "' '" + kWorkDir + "/" + name + ".ppm' '" + kWorkDir +
                         "/marks.txt' " + (pickFile.empty() ? "" : "'" + pickFile + "' ") + "> '" + kWorkDir +
                         "/" + name + ".log' 2>&1"),
              0)
        << "see " << kWorkDir << "/" << name << ".log";
    ASSERT_TRUE(ReadPpm(kWorkDir + "/" + name + ".ppm", shot.image));
    std::ifstream marksFile(kWorkDir + "/marks.txt");
    std::string name;
    double x, y;
    while (marksFile >> name >> x >> y) shot.marks[name] = {x, y};
    ASSERT_EQ(shot.marks.size(), 6u);
}

// Environment settings of the viewer runs while it lives.
class ScopedSettings {
public:
    explicit ScopedSettings(std::vector<std::pair<std::string, std::string>> values) : settings(std::move(values)) {
        for (const auto& setting : settings) setenv(setting.first.c_str(), setting.second.c_str(), 1);
    }
    ~ScopedSettings() {
        for (const auto& setting : settings) unsetenv(setting.first.c_str());
    }
    ScopedSettings(const ScopedSettings&) = delete;
    ScopedSettings& operator=(const ScopedSettings&) = delete;

private:
    std::vector<std::pair<std::string, std::string>> settings;
};

// The demo cloud as an object of a loopback content server.
struct DemoContent {
    static constexpr const char* OBJECT = "/eu/xyz/scene.ktr";

    DemoContent() {
        std::ifstream in(DemoScene(), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size = static_cast<long long>(bytes.size());
        server.put(OBJECT, std::move(bytes));
    }
    std::string address() const { return server.origin() + ContentServer::CONTENT_PREFIX; }

    // The settings under which the cloud driver's engine reads from this
    // server and trusts its authority and the further ones given.
    std::vector<std::pair<std::string, std::string>> DriverSettings(
        const std::vector<std::string>& moreAuthorities = {}) {
        const std::string authorities = kWorkDir + "/authorities.pem";
        std::ofstream pem(authorities, std::ios::binary);
        pem << std::ifstream(server.server().authorityFile(), std::ios::binary).rdbuf();
        for (const std::string& file : moreAuthorities) pem << std::ifstream(file, std::ios::binary).rdbuf();
        return {{"FERROX_CLOUD_CONTENT", address()}, {"KTR_SNAPSHOT_AUTHORITIES", authorities}};
    }

    ContentServer server;
    long long size = 0;
};

void ExpectCloud(const Image& shot) {
    // The demo's terrain is green in RGB mode; nothing else on screen is.
    EXPECT_GT(shot.Count(0, 0, shot.width, shot.height, IsGreen), shot.width * shot.height / 10);
}

void ExpectGridAxesMeetAtOrigin(const Image& shot, std::map<std::string, std::pair<double, double>>& marks) {
    const auto origin = marks["origin"];
    EXPECT_TRUE(Near(shot, origin.first, origin.second, 3, IsRed));
    EXPECT_TRUE(Near(shot, origin.first, origin.second, 3, IsBlue));
    // The red line runs along the drawing x axis, the blue along y.
    for (const char* mark : {"x+", "x-"}) {
        EXPECT_TRUE(Near(shot, marks[mark].first, marks[mark].second, 3, IsRed)) << mark;
        EXPECT_FALSE(Near(shot, marks[mark].first, marks[mark].second, 3, IsBlue)) << mark;
    }
    for (const char* mark : {"y+", "y-"}) {
        EXPECT_TRUE(Near(shot, marks[mark].first, marks[mark].second, 3, IsBlue)) << mark;
        EXPECT_FALSE(Near(shot, marks[mark].first, marks[mark].second, 3, IsRed)) << mark;
    }
}

// Every pixel of shot as in local.ppm (shot kept as name.ppm).
void ExpectSameFrame(const Image& local, const Image& shot, const std::string& name) {
    ASSERT_EQ(shot.width, local.width);
    ASSERT_EQ(shot.height, local.height);
    size_t differing = 0;
    for (size_t i = 0; i < local.data.size(); i += 3)
        differing += std::equal(&local.data[i], &local.data[i] + 3, &shot.data[i]) ? 0 : 1;
    EXPECT_EQ(differing, 0u) << "see " << kWorkDir << "/local.ppm and " << name << ".ppm";
}

void ExpectWatermarkBottomRight(const Image& shot) {
    const int w = shot.width, h = shot.height;
    // 15 % of the width, standing on the bottom edge, with an orange border
    // and lettering.
    EXPECT_GT(shot.Count(w * 85 / 100, h - h / 12, w, h, IsOrange), 500);
    EXPECT_TRUE(IsOrange(shot.at(w - 2, h - 2)));
    // Nothing of it left of its 15 % or above its height.
    EXPECT_EQ(shot.Count(0, h - h / 12, w * 80 / 100, h, IsOrange), 0);
    EXPECT_EQ(shot.Count(w * 85 / 100, h - h / 12 - 20, w, h - h / 12 - 10, IsOrange), 0);
}

void ExpectControlPanel(const Image& shot) {
    // The panel's left margin, below its title bar, is the dark window fill;
    // right of the panel the view's lighter background shows.
    EXPECT_GT(shot.Count(18, 60, 28, 560, IsPanel), 10 * 500 * 9 / 10);
    EXPECT_EQ(shot.Count(shot.width / 2, 2, shot.width / 2 + 10, 12, IsPanel), 0);
}
}  // namespace

TEST(ViewerScreenshot, ShowsCloudGridWatermarkAndPanel) {
    if (!Exists(KTR_XVFB_RUN)) GTEST_SKIP() << "xvfb-run is not installed";
    Screenshot shot;
    ASSERT_NO_FATAL_FAILURE(TakeScreenshot(shot));
    EXPECT_EQ(shot.image.width, 1200);
    EXPECT_EQ(shot.image.height, 900);
    ExpectCloud(shot.image);
    ExpectGridAxesMeetAtOrigin(shot.image, shot.marks);
    ExpectWatermarkBottomRight(shot.image);
    ExpectControlPanel(shot.image);
}

// Real clicks (GLFW events through the GUI library's dispatch): Help opens
// and lists the bindings, a click on the view closes it, and a double click
// on a pixel of the cloud makes the engine pick from the frame's depth and
// the camera glide to a point of the cloud under the click.
TEST(ViewerScreenshot, HelpAndDoubleClickGlideToAPointOfTheCloud) {
    if (!Exists(KTR_XVFB_RUN)) GTEST_SKIP() << "xvfb-run is not installed";
    const std::string pickFile = kWorkDir + "/pick.txt";
    std::remove(pickFile.c_str());
    Screenshot shot;
    ASSERT_NO_FATAL_FAILURE(TakeScreenshot(shot, pickFile));
    std::map<std::string, double> report;
    std::ifstream in(pickFile);
    std::string name;
    double value;
    while (in >> name >> value) report[name] = value;
    ASSERT_EQ(report.size(), 7u) << "see " << pickFile;
    // Help, opened by a click on its button, lists the five bindings; a
    // click on the view closes it.
    EXPECT_EQ(report["helpOpened"], 1);
    EXPECT_EQ(report["helpBindings"], 5);
    EXPECT_EQ(report["helpClosed"], 1);
    // The target left the cloud's centre for a point of the cloud, in float.
    EXPECT_GT(report["moved"], report["radius"] * 0.01);
    EXPECT_LT(report["nearest"], 1e-3 * report["radius"]);
    // Within the pick window of the click.
    EXPECT_LT(report["offset"], 36.0);
}

// "Stream" with a signed https URL of the demo cloud on the loopback content
// server: the frame, file-name and point-count boxes included, is the one
// the local file gives, and the bytes came by ranged reads of that URL.
TEST(ViewerScreenshot, StreamedUrlDrawsTheFrameOfTheLocalFile) {
    if (!Exists(KTR_XVFB_RUN)) GTEST_SKIP() << "xvfb-run is not installed";
    Screenshot local, streamed;
    ASSERT_NO_FATAL_FAILURE(TakeScreenshot(local, "", "", "local"));

    DemoContent content;
    {
        const ScopedSettings settings(content.DriverSettings());
        ASSERT_NO_FATAL_FAILURE(
            TakeScreenshot(streamed, "", content.server.signedUrl(DemoContent::OBJECT), "streamed"));
    }
    EXPECT_FALSE(content.server.ranges(DemoContent::OBJECT).empty());
    ExpectCloud(streamed.image);
    ExpectSameFrame(local.image, streamed.image, "streamed");
}

// The same frame from the cloud service: the viewer logs in to the loopback
// imitation, which lists the demo cloud and signs a URL of the loopback
// content server holding it, and opens it with its check box.
TEST(ViewerScreenshot, CloudFileOpenedByItsCheckBoxDrawsTheFrameOfTheLocalFile) {
    if (!Exists(KTR_XVFB_RUN)) GTEST_SKIP() << "xvfb-run is not installed";
    Screenshot local, fromCloud;
    ASSERT_NO_FATAL_FAILURE(TakeScreenshot(local, "", "", "local"));

    DemoContent content;
    CloudServiceImitation service;
    service.connectEngine(content.address());
    service.setFiles({{"eu/xyz/bridge.ktr", "2024-05-01T10:00:00.000Z", 20},
                      {"eu/xyz/scene.ktr", "2024-05-02T09:00:00.000Z", content.size}});
    // The viewer trusts both loopback authorities through its driver.
    std::vector<std::pair<std::string, std::string>> settings = content.DriverSettings({service.authorityFile()});
    settings.insert(settings.end(), {{"FERROX_CLOUD_API", service.origin()},
                                     {"FERROX_CLOUD_ORIGIN", service.origin()},
                                     {"KTR_SNAPSHOT_USER", CloudServiceImitation::USER},
                                     {"KTR_SNAPSHOT_PASSWORD", CloudServiceImitation::PASSWORD}});
    {
        const ScopedSettings scoped(std::move(settings));
        ASSERT_NO_FATAL_FAILURE(TakeScreenshot(fromCloud, "", "nimbrel:scene.ktr", "cloud"));
    }

    ASSERT_EQ(service.count("/Login/"), 1u);
    EXPECT_EQ(service.requests("/Login/")[0].target, "/Login/?KTRVIEWER");
    EXPECT_EQ(service.count("/ListFiles/"), 1u);
    ASSERT_EQ(service.count("/GetSignedURL/"), 1u);
    EXPECT_EQ(service.requests("/GetSignedURL/")[0].target, "/GetSignedURL/?file=eu/xyz/scene.ktr");
    ExpectCloud(fromCloud.image);
    ExpectSameFrame(local.image, fromCloud.image, "cloud");
}
