/*
 * Defines the global fakeEngine and the engine's C entry points that write to it. Each function
 * appends its name to calls, copies its arguments into the matching record vector, and returns or
 * writes the answer held in fakeEngine's fields. Tests reset it by assigning a fresh FakeEngine,
 * set answers, drive the viewer, then inspect the records. The two cloud loads and the login first
 * wait on networkGate when it holds a shared state, so a test can hold them until it fulfils its
 * promise.
 */
#include "FakeEngine.h"

#include <algorithm>

#include "FerroxEngine.h"

// The single shared instance that every function below reads and appends to; tests read it and
// reset it directly.
FakeEngine fakeEngine;

namespace {
// Copies exactly N elements from a raw pointer into an array, so each record keeps its values
// after the caller's buffer is gone; Copy<16>, for example, needs 16 readable doubles.
template <size_t N, typename T>
std::array<T, N> Copy(const T* values) {
    std::array<T, N> out;
    std::copy(values, values + N, out.begin());
    return out;
}
}  // namespace

extern "C" {

// Always answers 1 and records only the call's name.
int initEngine(void) {
    fakeEngine.calls.push_back("initEngine");
    return 1;
}

void shutdownEngine(void) { fakeEngine.calls.push_back("shutdownEngine"); }

// The id handed back is loadResult, so a test chooses the id, or -1, that the viewer receives.
int loadPointCloudFile(const wchar_t* path) {
    fakeEngine.calls.push_back("loadPointCloudFile");
    fakeEngine.loadedPaths.push_back(path);
    return fakeEngine.loadResult;
}

// The viewer calls it on a thread of its own and reads the id through a
// future, which orders these records before its next calls.
int loadPointCloudNetwork(const wchar_t* url) {
    // A default shared_future is not valid, so with no gate the call goes straight on. Because the
    // records are made after the wait, nothing appears in the fake until the test releases the
    // gate.
    if (fakeEngine.networkGate.valid()) fakeEngine.networkGate.wait();
    fakeEngine.calls.push_back("loadPointCloudNetwork");
    fakeEngine.streamedUrls.push_back(url);
    return fakeEngine.loadResult;
}

// Called on the viewer's worker threads, like loadPointCloudNetwork.
int loadPointCloudNimbrel(const wchar_t* name) {
    if (fakeEngine.networkGate.valid()) fakeEngine.networkGate.wait();
    fakeEngine.calls.push_back("loadPointCloudNimbrel");
    fakeEngine.cloudFiles.push_back(name);
    return fakeEngine.loadResult;
}

// The user, password and product are kept as passed, so tests can check the wide-string conversion
// and the product code. The login code returned is loginResult.
int loginNimbrel(const wchar_t* user, const wchar_t* password, int product) {
    if (fakeEngine.networkGate.valid()) fakeEngine.networkGate.wait();
    fakeEngine.calls.push_back("loginNimbrel");
    fakeEngine.logins.push_back({user, password, product});
    return fakeEngine.loginResult;
}

// The pointer points into fileList and lasts only until fileList changes or fakeEngine is
// reassigned.
const wchar_t* listNimbrelFiles(void) {
    fakeEngine.calls.push_back("listNimbrelFiles");
    return fakeEngine.fileList.c_str();
}

int getURLData(const char* host, const char* path, char* out) {
    fakeEngine.calls.push_back("getURLData");
    fakeEngine.urlFetches.emplace_back(host, path);
    const std::string& reply = fakeEngine.urlData;
    // The whole reply is written with no length limit and no terminating zero. The bytes after it
    // are then filled with 'Z' up to 112. A 17-byte reply, for example, leaves 95 'Z' bytes after
    // it, while the return value still says 17.
    std::copy(reply.begin(), reply.end(), out);
    for (size_t i = reply.size(); i < 112; ++i) out[i] = 'Z';
    return static_cast<int>(reply.size());
}

void closePointCloud(int id) {
    fakeEngine.calls.push_back("closePointCloud");
    fakeEngine.closedIds.push_back(id);
}

// Every negative id gets 0; every other id gets the same pointCount.
long long getPointCount(int id) {
    fakeEngine.calls.push_back("getPointCount");
    return id < 0 ? 0 : fakeEngine.pointCount;
}

void getBoundingBox(int id, double out[6]) {
    fakeEngine.calls.push_back("getBoundingBox");
    // For a negative id, out is left as the caller filled it.
    if (id >= 0) std::copy(fakeEngine.box.begin(), fakeEngine.box.end(), out);
}

// The id is dropped; only the 16-value matrix is recorded.
void setPointCloudPosition(int, const double matrix[16]) {
    fakeEngine.calls.push_back("setPointCloudPosition");
    fakeEngine.positions.push_back(Copy<16>(matrix));
}

void setPointCloudProperties(int id, int detail, int rgb, bool smoothing, bool useLasColours, bool ignoreClipBox,
                             float pointSize, float pointRatioFactor, float red, float green, float blue,
                             float brightness, float contrast, float opacity, float range, float strength,
                             float resolution) {
    fakeEngine.calls.push_back("setPointCloudProperties");
    fakeEngine.properties.push_back({id, detail, rgb, smoothing, useLasColours, ignoreClipBox, pointSize,
                                     pointRatioFactor, red, green, blue, brightness, contrast, opacity, range,
                                     strength, resolution});
}

void setCamera(int window, const double view[16], const double projection[16], const double eye[3], int viewSize,
               bool waitForCache, double fov) {
    // The window number is part of the call string, as in "setCamera 0", so the order of calls
    // also shows which window each camera went to.
    fakeEngine.calls.push_back("setCamera " + std::to_string(window));
    fakeEngine.cameras.push_back(
        {Copy<16>(view), Copy<16>(projection), Copy<3>(eye), viewSize, waitForCache, fov});
}

void setRenderCamera(int window, const double view[16], const double projection[16], const int offscreenViewport[4],
                     const int onscreenViewport[4], int lightState, const float lightDirection[3]) {
    fakeEngine.calls.push_back("setRenderCamera " + std::to_string(window));
    fakeEngine.renderCameras.push_back({Copy<16>(view), Copy<16>(projection), Copy<4>(offscreenViewport),
                                        Copy<4>(onscreenViewport), lightState, Copy<3>(lightDirection)});
}

void activateClipBox(const double planes[36], const float rgba[4], int mode) {
    fakeEngine.calls.push_back("activateClipBox");
    fakeEngine.clipBoxes.push_back({Copy<36>(planes), Copy<4>(rgba), mode});
}

void render(void) { fakeEngine.calls.push_back("render"); }

int findClosestPoint(const double view[16], const double projection[16], const int viewport[4], int x, int y,
                     double point[4], char attributes[5]) {
    fakeEngine.calls.push_back("findClosestPoint");
    // The record takes point before it is overwritten, so PickCall.point holds what the caller
    // passed in.
    fakeEngine.picks.push_back({Copy<16>(view), Copy<16>(projection), Copy<4>(viewport), x, y, Copy<4>(point)});
    // On a hit, the first three coordinates come from pickedPoint, the fourth becomes 0, and all
    // five attribute bytes are zeroed. With -1, point and attributes stay as passed.
    if (fakeEngine.pickResult != -1) {
        std::copy(fakeEngine.pickedPoint.begin(), fakeEngine.pickedPoint.end(), point);
        point[3] = 0.0;
        std::fill(attributes, attributes + 5, 0);
    }
    return fakeEngine.pickResult;
}
}
