#pragma once
// The viewer's one window: the control panel, the frame (engine calls, then
// the grid and watermark overlays) and the dialogs. GUI thread only; the
// window owns the GL context in which the engine renders.

#include <memory>
#include <string>

#include <nanogui/screen.h>

#include "ViewerModel.h"

class ControlPanel;
class GridOverlay;
class WatermarkOverlay;

class Viewer : public nanogui::Screen {
public:
    static constexpr const char* kVersionText = "2024.5.9067.17932";

    Viewer();
    ~Viewer() override;

    void drawContents() override;

    // The "Open" button's work once a path is chosen.
    void OpenLocalFile(const std::string& path);
    ViewerModel& model() { return viewerModel; }
    const ControlPanel& panel() const { return *controlPanel; }

private:
    void SetupSettingsWindow();
    void OpenWithDialog();
    void ErrorLoadingPointCloud(int id);

    ViewerModel viewerModel;
    std::unique_ptr<ControlPanel> controlPanel;
    std::unique_ptr<GridOverlay> grid;
    std::unique_ptr<WatermarkOverlay> watermark;
    // Dialogs take the window as parent for as long as they live; the self
    // reference keeps the window until the process ends.
    nanogui::ref<Viewer> self;
};
