#pragma once
// The "Control Panel" window: every control of the viewer, built once.
// Render settings go straight to the ViewerModel; the actions that open
// clouds go to the callbacks the window gives. GUI thread only.

#include <functional>
#include <string>
#include <vector>

#include <nanogui/checkbox.h>
#include <nanogui/popupbutton.h>
#include <nanogui/textbox.h>
#include <nanogui/vscrollpanel.h>
#include <nanogui/widget.h>

class ViewerModel;

class ControlPanel {
public:
    struct Actions {
        std::function<void()> open;        // "Open"
        std::function<void()> cloudFiles;  // "Nimbrel Files"
        std::function<void()> stream;      // "Stream"
    };

    ControlPanel(nanogui::Widget* screen, ViewerModel& model, const Actions& actions,
                 const std::string& versionText);

    nanogui::TextBox* fileNameBox = nullptr;
    nanogui::TextBox* pointCountBox = nullptr;
    nanogui::TextBox* userNameBox = nullptr;
    nanogui::TextBox* passwordBox = nullptr;
    nanogui::TextBox* urlBox = nullptr;
    nanogui::PopupButton* cloudFilesButton = nullptr;
    nanogui::PopupButton* optionsButton = nullptr;
    nanogui::PopupButton* helpButton = nullptr;
    nanogui::Widget* cloudList = nullptr;
    nanogui::Popup* cloudListPopup = nullptr;
    nanogui::VScrollPanel* cloudListScroll = nullptr;
    // One unchecked box per cloud file, captioned with its name, in list
    // order; toggled gets the box's index and its new state.
    void ShowCloudFiles(const std::vector<std::string>& names, const std::function<void(size_t, bool)>& toggled);
    void ClearCloudFiles();
    // Unchecks every box but index (their callbacks do not run).
    void UncheckCloudFilesExcept(size_t index);
    std::vector<nanogui::CheckBox*> cloudFileBoxes;

private:
    void AddHelp(nanogui::Widget* panel);
    void AddCloudService(nanogui::Widget* panel, const Actions& actions);
    void AddOptions(nanogui::Widget* panel);
    void AddClipSize(nanogui::Widget* parent, const std::string& caption, int axis);
    void CreateSlider(const std::string& label, const std::string& initialText, const std::string& units,
                      float position, float scale, nanogui::Widget* parent, int id);

    ViewerModel& model;
};
