#pragma once
// A recording stand-in for the engine's C functions that the viewer calls.
// The viewer tests link it in place of libFerroxEngine: each call is
// appended to fakeEngine, and the answers come from its settings.

#include <array>
#include <future>
#include <string>
#include <utility>
#include <vector>

struct FakeEngine {
    struct CameraCall {
        std::array<double, 16> view;
        std::array<double, 16> projection;
        std::array<double, 3> eye;
        int viewSize;
        bool waitForCache;
        double fov;
    };
    struct RenderCameraCall {
        std::array<double, 16> view;
        std::array<double, 16> projection;
        std::array<int, 4> offscreen;
        std::array<int, 4> onscreen;
        int lightState;
        std::array<float, 3> lightDirection;
    };
    struct PropertiesCall {
        int id, detail, rgb;
        bool smoothing, useLasColours, ignoreClipBox;
        float pointSize, pointRatioFactor, red, green, blue, brightness, contrast, opacity, range, strength,
            resolution;
    };
    struct PickCall {
        std::array<double, 16> view;
        std::array<double, 16> projection;
        std::array<int, 4> viewport;
        int x, y;
        std::array<double, 4> point;  // as passed in
    };
    struct ClipBoxCall {
        std::array<double, 36> planes;
        std::array<float, 4> rgba;
        int mode;
    };

    // Answers.
    std::array<double, 6> box{};  // of every open id
    int loadResult = 0;
    long long pointCount = 0;     // of every id but -1
    int pickResult = -1;          // findClosestPoint's id
    std::array<double, 3> pickedPoint{};  // written on a hit
    // getURLData's reply: written whole (the fake keeps no maximum) and
    // followed by junk up to 112 bytes, so that a caller that reads past the
    // count shows.
    std::string urlData;
    // When set, loadPointCloudNetwork, loadPointCloudNimbrel and
    // loginNimbrel wait for it: a server still sending.
    std::shared_future<void> networkGate;
    int loginResult = 0;
    std::wstring fileList;  // what listNimbrelFiles returns

    // Record, in call order.
    std::vector<std::string> calls;
    std::vector<CameraCall> cameras;
    std::vector<RenderCameraCall> renderCameras;
    std::vector<PropertiesCall> properties;
    std::vector<ClipBoxCall> clipBoxes;
    std::vector<PickCall> picks;
    std::vector<std::array<double, 16>> positions;
    std::vector<std::wstring> loadedPaths;
    std::vector<int> closedIds;
    std::vector<std::wstring> streamedUrls;        // loadPointCloudNetwork
    std::vector<std::pair<std::string, std::string>> urlFetches;  // host, path
    struct LoginCall {
        std::wstring user, password;
        int product;
    };
    std::vector<LoginCall> logins;
    std::vector<std::wstring> cloudFiles;  // loadPointCloudNimbrel: names and URLs

    std::vector<int> viewSizes() const {
        std::vector<int> sizes;
        for (const CameraCall& call : cameras) sizes.push_back(call.viewSize);
        return sizes;
    }
};

extern FakeEngine fakeEngine;
