#include "ViewerModel.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

#include <glm/gtc/type_ptr.hpp>

#include "ClipBoxRecord.h"
#include "CloudPlacement.h"
#include "FerroxEngine.h"
#include "TextFormat.h"

namespace {
constexpr int kWindow = 0;  // the viewer draws into engine window 0 only
constexpr double kPi = 3.141592653589793;
// Horizontal, in degrees: the projection's and the one the engine's level
// of detail is told.
constexpr double kFieldOfView = 60.0;
// The first of the two camera reports after a change is this much narrower,
// so that the engine sees a new camera and re-selects its nodes.
constexpr int kChangedViewShrink = 10;

// Text after the last '/' or '\\' of a path (the whole path without either).
std::string FileNameOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
}  // namespace

ViewerModel::ViewerModel()
    : orbitCamera(glm::vec3(0.0f), glm::vec3(0.0f, 0.0f, 1.0f), 0.0f, 1.570797f) {}

double ViewerModel::getEyeDistance() const {
    const OrbitCamera::Pose pose = orbitCamera.getPose();
    return glm::distance(glm::dvec3(pose.eye), glm::dvec3(pose.target));
}

double ViewerModel::BoxSizeSum() {
    if (cloudId == -1) return 0.0;
    double box[6] = {0, 0, 0, 0, 0, 0};
    getBoundingBox(cloudId, box);
    return CloudPlacement::SizeSum(box);
}

bool ViewerModel::DrawEngineFrame(int width, int height) {
    // An iconified window has no size: a projection from it would be NaN.
    if (width <= 0 || height <= 0) return false;
    onscreenViewport = {0, 0, width, height};
    offscreenViewport = {0, 0, superSampling * width, superSampling * height};

    const OrbitCamera::Pose pose = orbitCamera.getPose();
    lightDirection = pose.target - pose.eye;

    double sizeSum = BoxSizeSum();
    if (!std::isfinite(sizeSum)) sizeSum = 0.0;
    const double eyeDistance = glm::distance(glm::dvec3(pose.eye), glm::dvec3(pose.target));
    farPlane = (eyeDistance + 2.0 * (sizeSum / 3.0)) * 10.0;

    // The field of view is horizontal: x gets f, y gets f scaled by the
    // aspect ratio (not glm::perspective, whose angle is vertical).
    const double f = 1.0 / std::tan(kFieldOfView * 0.5 * kPi / 180.0);
    projectionMatrix.fill(0.0);
    projectionMatrix[0] = f;
    projectionMatrix[5] = f * width / height;
    projectionMatrix[10] = -(farPlane + nearPlane) / (farPlane - nearPlane);
    projectionMatrix[11] = -1.0;
    projectionMatrix[14] = -2.0 * farPlane * nearPlane / (farPlane - nearPlane);

    const float* view = glm::value_ptr(pose.view);
    std::copy(view, view + 16, viewMatrix.begin());
    eye = {pose.eye.x, pose.eye.y, pose.eye.z};

    if (viewChanged) {
        viewChanged = false;
        // A window narrower than the shrink would report a negative size,
        // which the engine's level of detail reads as "load everything".
        ReportCamera(std::max(width - kChangedViewShrink, 1));
    }
    ReportCamera(width);
    setRenderCamera(kWindow, viewMatrix.data(), projectionMatrix.data(), offscreenViewport.data(),
                    onscreenViewport.data(), lightState, glm::value_ptr(lightDirection));
    if (clipBoxOn) {
        const ClipBoxRecord record = ClipBoxRecord::ForBox(clipCentre, clipHalfSize);
        const float colour[4] = {255.0f, 0.0f, 0.0f, clipMoveMode ? 50.0f : 0.0f};
        activateClipBox(record.planes.data(), colour, clipMoveMode ? 1 : 2);
    }
    render();
    return true;
}

void ViewerModel::ReportCamera(int viewSize) {
    setCamera(kWindow, viewMatrix.data(), projectionMatrix.data(), eye.data(), viewSize, false, kFieldOfView);
}

void ViewerModel::SetPointCloud() {
    setPointCloudProperties(cloudId, quality, renderMode, filling, false, false, pointSize, pointRatio, 0.0f,
                            0.0f, 0.0f, 0.0f, 0.0f, opacity, 100.0f, 5.0f, 0.0f);
    viewChanged = true;
}

void ViewerModel::ResetCamera() {
    double sizeSum = 0.0;
    if (cloudId != -1) {
        double box[6] = {0, 0, 0, 0, 0, 0};
        getBoundingBox(cloudId, box);
        const CloudPlacement placement = CloudPlacement::ForBox(box);
        setPointCloudPosition(cloudId, glm::value_ptr(placement.matrix));
        sizeSum = placement.sizeSum;
    }
    float radius = static_cast<float>(sizeSum / 3.0 + sizeSum / 3.0);
    if (radius == 0.0f || !std::isfinite(radius)) radius = 10.0f;
    orbitCamera.reset(radius);
}

void ViewerModel::CloseCloud() {
    if (cloudId == -1) return;
    closePointCloud(cloudId);
    cloudId = -1;
}

ViewerModel::OpenResult ViewerModel::TakeLoadedCloud(int id, const std::string& fileName) {
    OpenResult result;
    cloudId = id;
    result.fileName = fileName;
    result.loaded = true;
    result.cloudId = id;
    result.countText = FormatWithCommas(getPointCount(id));
    SetPointCloud();
    return result;
}

ViewerModel::OpenResult ViewerModel::OpenLocalFile(const std::string& path) {
    OpenResult result;
    CloseCloud();
    result.fileName = FileNameOf(path);
    const size_t dot = result.fileName.rfind('.');
    if (dot != std::string::npos && result.fileName.compare(dot, std::string::npos, ".ktr") == 0)
        result = TakeLoadedCloud(loadPointCloudFile(Utf8ToWide(path).c_str()), result.fileName);
    else
        result.countText = FormatWithCommas(getPointCount(cloudId));
    ResetCamera();
    return result;
}

bool ViewerModel::StartStream(const std::string& url) {
    if (url.empty() || isStreamPending()) return false;
    // The URL box takes a (shared, signed) https URL of a cloud file: the
    // cloud-file loader reads it with ranged requests as it is.
    StartLoad(StreamDisplayName(url), [wide = Utf8ToWide(url)] { return loadPointCloudNimbrel(wide.c_str()); });
    return true;
}

bool ViewerModel::StartCloudFile(size_t index) {
    if (index >= cloudFileNames.size() || isStreamPending()) return false;
    const std::string& name = cloudFileNames[index];
    StartLoad(CloudFileDisplayName(name), [wide = Utf8ToWide(name)] { return loadPointCloudNimbrel(wide.c_str()); });
    return true;
}

bool ViewerModel::ToggleCloudFile(size_t index, bool checked) {
    if (isStreamPending()) return false;
    // Unchecking the open cloud's box closes it.
    CloseCloud();
    return !checked || StartCloudFile(index);
}

void ViewerModel::StartLoad(const std::string& displayName, std::function<int()> load) {
    CloseCloud();
    pendingStreamName = displayName;
    // The engine's loaders may run on any host thread; this one only reads
    // the file's header and node table over the network, and the id comes
    // back through the future to the GUI thread.
    pendingStream = std::async(std::launch::async, std::move(load));
}

std::string ViewerModel::CloudFileDisplayName(const std::string& name) { return name.substr(0, name.find('?')); }

ViewerModel::CloudFilesStep ViewerModel::PressCloudFiles() {
    if (!credentialsChanged) return CloudFilesStep::ShowList;
    if (!cloudLogin.Start(userName, password)) return CloudFilesStep::Busy;
    return CloudFilesStep::LoggingIn;
}

std::optional<CloudLogin::Outcome> ViewerModel::FinishCloudLogin() { return TakeLogin(cloudLogin.Finish()); }

std::optional<CloudLogin::Outcome> ViewerModel::WaitForCloudLogin() { return TakeLogin(cloudLogin.Wait()); }

std::optional<CloudLogin::Outcome> ViewerModel::TakeLogin(std::optional<CloudLogin::Outcome> outcome) {
    // A failed login keeps the flag, so that the next press logs in again;
    // the earlier names stay (their check boxes are gone).
    if (outcome && outcome->code == 0) {
        credentialsChanged = false;
        cloudFileNames = outcome->names;
    }
    return outcome;
}

std::optional<ViewerModel::OpenResult> ViewerModel::FinishStream() {
    if (!isStreamPending() || pendingStream.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return std::nullopt;
    const OpenResult result = TakeLoadedCloud(pendingStream.get(), pendingStreamName);
    ResetCamera();
    return result;
}

std::optional<ViewerModel::OpenResult> ViewerModel::WaitForStream() {
    if (isStreamPending()) pendingStream.wait();
    return FinishStream();
}

std::string ViewerModel::StreamDisplayName(const std::string& url) {
    // A signed URL's query is a credential and no part of the name.
    const std::string text = url.substr(0, url.find('?'));
    const int32_t dot = text.rfind('.') == std::string::npos ? -1 : static_cast<int32_t>(text.rfind('.'));
    const int32_t slash = text.rfind('/') == std::string::npos ? -1 : static_cast<int32_t>(text.rfind('/'));
    // A dot before the last "/" (in the host name), or none at all, ends
    // nothing of the name: it runs to the end.
    if (dot <= slash) return text.substr(static_cast<size_t>(slash + 1));
    return text.substr(static_cast<size_t>(slash + 1), static_cast<size_t>(dot - slash + 3));
}

void ViewerModel::SetRenderMode(int mode) {
    renderMode = mode;
    SetPointCloud();
}

void ViewerModel::SetFilling(bool on) {
    filling = on;
    SetPointCloud();
}

void ViewerModel::SetLighting(bool on) {
    lightState = on ? 1 : 0;
    SetPointCloud();
}

void ViewerModel::SetXRay(bool on) {
    opacity = on ? 0.0f : 100.0f;
    SetPointCloud();
}

void ViewerModel::SetClipBox(bool on) {
    clipBoxOn = on;
    viewChanged = true;
}

std::string ViewerModel::ApplySlider(int id, float position, float scale) {
    const float value = std::max(position * scale, 1.0f);
    switch (id) {
        case 0: quality = static_cast<int>(value); break;
        case 1: pointSize = value; break;
        case 2: pointRatio = value; break;
        default: break;
    }
    SetPointCloud();
    return std::to_string(static_cast<int>(value));
}

void ViewerModel::CommitUserName(const std::string& text) {
    userName = text;
    credentialsChanged = true;
}

void ViewerModel::CommitPassword(const std::string& text) {
    if (text == kPasswordMask) return;
    password = text;
    credentialsChanged = true;
}
