#pragma once
// The viewer's one window: the control panel, the frame (engine calls, then
// the grid and watermark overlays) and the dialogs. GUI thread only; the
// window owns the GL context in which the engine renders.

#include <memory>
#include <string>

#include <nanogui/screen.h>

#include "ViewerInput.h"
#include "ViewerModel.h"

namespace nanogui {
class PopupButton;
}
class ControlPanel;
class GridOverlay;
class WatermarkOverlay;

class Viewer : public nanogui::Screen {
public:
    static constexpr const char* kVersionText = "2024.5.9067.17932";

    Viewer();
    ~Viewer() override;

    void drawContents() override;

    // Input: each event goes to the panel's widgets first; the rest drives
    // the view (ViewerInput).
    bool mouseButtonEvent(const nanogui::Vector2i& p, int button, bool down, int modifiers) override;
    bool mouseMotionEvent(const nanogui::Vector2i& p, const nanogui::Vector2i& rel, int button,
                          int modifiers) override;
    bool mouseDragEvent(const nanogui::Vector2i& p, const nanogui::Vector2i& rel, int button,
                        int modifiers) override;
    bool scrollEvent(const nanogui::Vector2i& p, const nanogui::Vector2f& rel) override;
    bool keyboardEvent(int key, int scancode, int action, int modifiers) override;

    // The "Open" button's work once a path is chosen.
    void OpenLocalFile(const std::string& path);
    // The "Stream" button's work: starts opening the URL box's text; the
    // frames finish it once the engine's load returns.
    void StreamUrl(const std::string& url);
    // The "Nimbrel Files" button: logs in (off the GUI thread) when the
    // credentials changed; the frames show the outcome.
    void PressCloudFiles();
    // A cloud-file check box changed (index in the list, its new state).
    void ToggleCloudFile(size_t index, bool checked);
    ViewerModel& model() { return viewerModel; }
    ViewerInput& input() { return viewerInput; }
    const ControlPanel& panel() const { return *controlPanel; }

private:
    void SetupSettingsWindow();
    void OpenWithDialog();
    void ErrorLoadingPointCloud(int id);
    void ShowOpenResult(const ViewerModel::OpenResult& result);
    void CheckForUpdate();
    // The login's dialogs, or the new list of check boxes.
    void ShowLoginOutcome(const CloudLogin::Outcome& outcome);
    glm::vec2 ContentScale();
    // A left-button press without a position of its own: toggles a popup
    // button, or (twice) selects all of a focused text box.
    static void SyntheticPress(nanogui::Widget* widget);
    // A popup is open while its button is pushed.
    static void TogglePopup(nanogui::PopupButton* button);
    void ClosePopups();
    // Sends the focused login or URL box its two presses; false when none
    // has the focus.
    bool PressFocusedTextBox();

    ViewerModel viewerModel;
    ViewerInput viewerInput;
    std::unique_ptr<ControlPanel> controlPanel;
    std::unique_ptr<GridOverlay> grid;
    std::unique_ptr<WatermarkOverlay> watermark;
    // Dialogs take the window as parent for as long as they live; the self
    // reference keeps the window until the process ends.
    nanogui::ref<Viewer> self;
};
