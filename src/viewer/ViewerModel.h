#pragma once
// Everything the viewer window knows and tells the engine, without the GUI:
// the open cloud, the render settings, the clip box, the camera, and the
// engine calls of every frame, of every settings change and of opening a
// file. The window (Viewer) draws widgets and overlays around it.
//
// Threads: GUI thread only, apart from the camera's target (OrbitCamera).

#include <array>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "CloudLogin.h"
#include "OrbitCamera.h"

class ViewerModel {
public:
    static constexpr const char* kPasswordMask = "********";

    // What the "File Info" boxes show after an open.
    struct OpenResult {
        std::string fileName;
        bool loaded = false;    // a load was tried (the path ends in ".ktr")
        int cloudId = -1;
        // The point count of the cloud open after the attempt: the previous
        // cloud is closed first, so a path that loads nothing shows 0.
        std::string countText;
    };

    ViewerModel();

    // Reports the camera and renders the clouds for a framebuffer of W x H.
    // A zero-sized (iconified) window reports nothing and returns false.
    bool DrawEngineFrame(int width, int height);

    // Sends the render settings to the engine for the cloud id (also -1).
    void SetPointCloud();
    // Places the open cloud at the origin and fits the camera to it.
    void ResetCamera();
    void CloseCloud();
    // The "Open" button after the file dialog returned a path.
    OpenResult OpenLocalFile(const std::string& path);
    // The "Stream" button: closes the open cloud and starts opening the
    // cloud file at the https URL on a thread of its own, so that a slow server never holds
    // the window; returns false (and changes nothing) for an empty text or
    // while an earlier stream is still opening.
    bool StartStream(const std::string& url);
    // Polled every frame: once the load of the streamed cloud or cloud file
    // has returned, takes
    // its id, sends the settings, resets the view and returns what the
    // "File Info" boxes show; empty while it runs or when none was started.
    std::optional<OpenResult> FinishStream();
    // The same, waiting for the load first (bounded by the engine's
    // time-outs): the program's end takes up a stream still opening before
    // the engine shuts down, so that no load runs into the shutdown.
    std::optional<OpenResult> WaitForStream();
    bool isStreamPending() const { return pendingStream.valid(); }
    // A cloud-file check box was checked: closes the open cloud and starts
    // opening file index of the list on a thread of its own, taken up by
    // FinishStream like a stream; false (nothing changed) for an index
    // outside the list or while a load is still opening.
    bool StartCloudFile(size_t index);
    // A cloud-file check box changed: closes the open cloud, then, when the
    // box was checked, starts opening file index (StartCloudFile). False,
    // with nothing changed, while a load is still opening: the box goes back.
    bool ToggleCloudFile(size_t index, bool checked);
    // What the file-name box shows for a cloud file: the text before any "?".
    static std::string CloudFileDisplayName(const std::string& name);

    // What pressing "Nimbrel Files" did.
    enum class CloudFilesStep {
        ShowList,   // credentials unchanged: the list of the last login stands
        LoggingIn,  // a login (and, on success, the list) started
        Busy,       // an earlier login still runs
    };
    CloudFilesStep PressCloudFiles();
    // Polled every frame: the login's outcome once it came. A successful one
    // clears the credentials-changed flag and replaces the file names.
    std::optional<CloudLogin::Outcome> FinishCloudLogin();
    // The same, waiting for the login first (the program's end).
    std::optional<CloudLogin::Outcome> WaitForCloudLogin();
    bool isLoginPending() const { return cloudLogin.isPending(); }
    // The name the file-name box shows for a streamed URL: of the text
    // before any "?", the part after the last "/" up to three characters
    // past the last dot (to the end when no dot follows the last "/").
    static std::string StreamDisplayName(const std::string& url);
    double getEyeDistance() const;

    // Control panel actions.
    void SetRenderMode(int mode);
    void SetGridShown(bool shown) { gridShown = shown; }
    void SetFilling(bool on);
    void SetLighting(bool on);
    void SetXRay(bool on);
    void SetSuperSample(bool on) { superSampling = on ? 2 : 1; }
    void SetClipBox(bool on);
    void SetClipHalfSize(int axis, float size) { clipHalfSize[axis] = size; }
    // A slider at position (0..1) of slider row id (0 quality, 1 point size,
    // 2 point ratio); returns the text its box shows.
    std::string ApplySlider(int id, float position, float scale);
    void CommitUserName(const std::string& text);
    // The box shows the mask after a commit: committing the mask again keeps
    // the stored password.
    void CommitPassword(const std::string& text);

    int cloudId = -1;
    bool gridShown = true;
    bool credentialsChanged = false;
    bool clipMoveMode = false;
    std::string userName;
    std::string password;
    // The cloud files of the last successful login (UTF-8), in list order.
    std::vector<std::string> cloudFileNames;
    glm::vec3 clipCentre{0.0f};

    OrbitCamera& camera() { return orbitCamera; }
    int getSuperSampling() const { return superSampling; }
    int getQuality() const { return quality; }
    float getPointSize() const { return pointSize; }
    float getPointRatio() const { return pointRatio; }
    bool isViewChanged() const { return viewChanged; }
    bool isClipBoxOn() const { return clipBoxOn; }
    void markViewChanged() { viewChanged = true; }
    // Of the last frame drawn: what the overlays draw with.
    const std::array<double, 16>& getViewMatrix() const { return viewMatrix; }
    const std::array<double, 16>& getProjectionMatrix() const { return projectionMatrix; }
    const std::array<int, 4>& getOnscreenViewport() const { return onscreenViewport; }
    const std::array<int, 4>& getOffscreenViewport() const { return offscreenViewport; }
    double getNearPlane() const { return nearPlane; }
    double getFarPlane() const { return farPlane; }

private:
    void ReportCamera(int viewSize);
    // Holds the id a loader returned (also -1) and sends the settings.
    OpenResult TakeLoadedCloud(int id, const std::string& fileName);
    double BoxSizeSum();
    // Closes the open cloud and runs load on a thread of its own.
    void StartLoad(const std::string& displayName, std::function<int()> load);
    std::optional<CloudLogin::Outcome> TakeLogin(std::optional<CloudLogin::Outcome> outcome);

    std::array<double, 16> viewMatrix{};
    std::array<double, 16> projectionMatrix{};
    std::array<int, 4> onscreenViewport{};
    std::array<int, 4> offscreenViewport{};
    glm::vec3 lightDirection{0.0f, 0.0f, 1.0f};
    std::array<double, 3> eye{};
    double nearPlane = 0.1;
    double farPlane = 100.0;
    int superSampling = 1;
    int quality = 100;
    float opacity = 100.0f;
    int renderMode = 0;
    float pointRatio = 5.0f;
    float pointSize = 2.0f;
    int lightState = 0;
    bool filling = false;
    bool viewChanged = false;
    glm::vec3 clipHalfSize{10.0f};
    bool clipBoxOn = false;
    OrbitCamera orbitCamera;
    // The load of the URL being streamed or the cloud file being opened, and
    // its display name; the load runs on its own thread and only hands back
    // the id (GUI thread reads).
    std::future<int> pendingStream;
    std::string pendingStreamName;
    CloudLogin cloudLogin;
};
