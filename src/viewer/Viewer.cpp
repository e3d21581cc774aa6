#include "Viewer.h"

#include <nanogui/messagedialog.h>
#include <nanogui/popup.h>
#include <nanogui/theme.h>

#include "ControlPanel.h"
#include "FerroxEngine.h"
#include "GridOverlay.h"
#include "ResourcePath.h"
#include "UpdateCheck.h"
#include "WatermarkOverlay.h"

using namespace nanogui;

Viewer::Viewer()
    : Screen(Vector2i(1200, 900), "Dranel KTR Viewer", /*resizable*/ true, /*fullscreen*/ false, 8, 8,
             /*depthBits*/ 24, /*stencilBits*/ 8, /*nSamples*/ 0, /*glMajor*/ 4, /*glMinor*/ 1),
      viewerInput(viewerModel, ViewerInput::SteadyMilliseconds, [this] { return ContentScale(); }) {
    self = this;
    setBackground(Color(0.3f, 0.3f, 0.32f, 1.0f));
    SetupSettingsWindow();
    performLayout();
    setCursor(Cursor::Crosshair);
    grid = std::make_unique<GridOverlay>();
    watermark = std::make_unique<WatermarkOverlay>(ResourcePath("data.ffl"));
    initEngine();
}

Viewer::~Viewer() = default;

void Viewer::SetupSettingsWindow() {
    theme()->mWindowFillUnfocused = Color(45, 45, 45, 150);
    theme()->mWindowFillFocused = Color(45, 45, 45, 220);
    ControlPanel::Actions actions;
    actions.open = [this] { OpenWithDialog(); };
    actions.stream = [this] { StreamUrl(controlPanel->urlBox->value()); };
    actions.cloudFiles = [this] { PressCloudFiles(); };
    controlPanel = std::make_unique<ControlPanel>(this, viewerModel, actions, kVersionText);
    CheckForUpdate();
    viewerModel.ResetCamera();
}

void Viewer::CheckForUpdate() {
    const std::string host = UpdateCheck::Host();
    const UpdateCheck::Outcome outcome = UpdateCheck::Run(host, kVersionText);
    if (outcome.showDialog)
        new MessageDialog(self.get(), MessageDialog::Type::Information, "Update", outcome.dialogMessage, "OK");
}

void Viewer::OpenWithDialog() {
    // The cloud that is still being streamed would replace this one.
    if (viewerModel.isStreamPending()) return;
    // Both spellings of the extension, for dialogs whose patterns are case
    // sensitive; only ".ktr" files load.
    const std::string path = file_dialog({{"KTR", "Dranel Point Cloud"}, {"ktr", "Dranel Point Cloud"}}, false);
    if (path.empty()) return;
    OpenLocalFile(path);
}

void Viewer::OpenLocalFile(const std::string& path) { ShowOpenResult(viewerModel.OpenLocalFile(path)); }

void Viewer::StreamUrl(const std::string& url) {
    if (!viewerModel.StartStream(url)) return;
    controlPanel->fileNameBox->setValue(ViewerModel::StreamDisplayName(url));
    controlPanel->pointCountBox->setValue("0");
    performLayout();
}

void Viewer::PressCloudFiles() {
    // The boxes of the earlier login go as soon as a new one starts: none of
    // them may open a file while the user changes.
    if (viewerModel.PressCloudFiles() == ViewerModel::CloudFilesStep::LoggingIn) controlPanel->ClearCloudFiles();
    performLayout();
}

void Viewer::ShowLoginOutcome(const CloudLogin::Outcome& outcome) {
    if (outcome.code == -1 || outcome.code == 1) {
        new MessageDialog(self.get(), MessageDialog::Type::Warning, "Warning",
                          outcome.code == -1 ? "No Network Connection" : "Username/Password incorrect", "OK");
        // The list that the button's own press opened has nothing to show.
        // Closed directly: a press would run the button's login again.
        PopupButton* files = controlPanel->cloudFilesButton;
        if (files->pushed()) {
            files->setPushed(false);
            files->popup()->setVisible(false);
        }
    } else if (outcome.code == 0) {
        controlPanel->ShowCloudFiles(viewerModel.cloudFileNames,
                                     [this](size_t index, bool checked) { ToggleCloudFile(index, checked); });
    }
    performLayout();
}

void Viewer::ToggleCloudFile(size_t index, bool checked) {
    if (!viewerModel.ToggleCloudFile(index, checked)) {
        // Another cloud is still opening: the box goes back.
        controlPanel->cloudFileBoxes[index]->setChecked(!checked);
        return;
    }
    if (!checked) return;
    controlPanel->UncheckCloudFilesExcept(index);
    controlPanel->fileNameBox->setValue(ViewerModel::CloudFileDisplayName(viewerModel.cloudFileNames[index]));
    controlPanel->pointCountBox->setValue("0");
    performLayout();
}

void Viewer::ShowOpenResult(const ViewerModel::OpenResult& result) {
    if (result.loaded) ErrorLoadingPointCloud(result.cloudId);
    // The count ends in a line break, which a one-line box would draw as a
    // missing-glyph box. It is set after every attempt: the previous cloud
    // is closed either way, and its count must not stand beside the new name.
    std::string count = result.countText;
    if (!count.empty() && count.back() == '\n') count.pop_back();
    controlPanel->pointCountBox->setValue(count);
    controlPanel->fileNameBox->setValue(result.fileName);
    performLayout();
}

void Viewer::ErrorLoadingPointCloud(int id) {
    if (id >= 0) return;
    new MessageDialog(self.get(), MessageDialog::Type::Warning, "Error",
                      "Can not open file/stream.\n\n1) Check url is valid.\n2) Check stream not expired.", "OK");
}

void Viewer::drawContents() {
    int width = 0, height = 0;
    glfwGetFramebufferSize(glfwWindow(), &width, &height);
    glEnable(GL_DEPTH_TEST);
    glClearDepth(1.0);
    glClear(GL_DEPTH_BUFFER_BIT);
    glViewport(0, 0, width, height);
    if (const std::optional<ViewerModel::OpenResult> streamed = viewerModel.FinishStream()) ShowOpenResult(*streamed);
    if (const std::optional<CloudLogin::Outcome> login = viewerModel.FinishCloudLogin()) ShowLoginOutcome(*login);
    if (!viewerModel.DrawEngineFrame(width, height)) return;

    // The engine's composite leaves its own viewport and programs behind.
    glViewport(0, 0, width, height);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (viewerModel.gridShown) {
        grid->Draw(viewerModel.getViewMatrix(), viewerModel.getProjectionMatrix(), viewerModel.getNearPlane(),
                   viewerModel.getFarPlane());
    }
    glDisable(GL_DEPTH_TEST);
    watermark->Draw(width, height);
}

glm::vec2 Viewer::ContentScale() {
    float x = 1.0f, y = 1.0f;
    glfwGetWindowContentScale(glfwWindow(), &x, &y);
    return glm::vec2(x, y);
}

void Viewer::SyntheticPress(Widget* widget) {
    widget->mouseButtonEvent(widget->position() + widget->size() / 2, GLFW_MOUSE_BUTTON_1, true, 0);
}

void Viewer::TogglePopup(PopupButton* button) {
    SyntheticPress(button);
    // This GUI library shows a popup only at the button's next draw: show
    // the new state at once, so that the release following a press sees it.
    button->popup()->setVisible(button->pushed());
}

void Viewer::ClosePopups() {
    for (PopupButton* button : {controlPanel->cloudFilesButton, controlPanel->optionsButton, controlPanel->helpButton})
        if (button->pushed()) TogglePopup(button);
}

bool Viewer::PressFocusedTextBox() {
    for (TextBox* box : {controlPanel->userNameBox, controlPanel->passwordBox, controlPanel->urlBox}) {
        if (!box->focused()) continue;
        SyntheticPress(box);
        SyntheticPress(box);
        return true;
    }
    return false;
}

bool Viewer::mouseButtonEvent(const Vector2i& p, int button, bool down, int modifiers) {
    if (!Widget::mouseButtonEvent(p, button, down, modifiers)) {
        ClosePopups();
        if (viewerInput.MouseButton(glm::ivec2(p.x(), p.y()), button, down)) return true;
    }
    return PressFocusedTextBox();
}

bool Viewer::mouseMotionEvent(const Vector2i& p, const Vector2i& rel, int button, int modifiers) {
    if (Widget::mouseMotionEvent(p, rel, button, modifiers)) return false;
    return viewerInput.MouseMotion(glm::ivec2(rel.x(), rel.y()), button);
}

bool Viewer::mouseDragEvent(const Vector2i& p, const Vector2i& rel, int button, int modifiers) {
    return !Widget::mouseDragEvent(p, rel, button, modifiers) && button == ViewerInput::MASK_LEFT;
}

bool Viewer::scrollEvent(const Vector2i& p, const Vector2f& rel) {
    if (Widget::scrollEvent(p, rel)) return false;
    return viewerInput.Scroll(rel.y());
}

bool Viewer::keyboardEvent(int key, int scancode, int action, int modifiers) {
    const bool userNameFocused = controlPanel->userNameBox->focused();
    const bool passwordFocused = controlPanel->passwordBox->focused();
    if (!Screen::keyboardEvent(key, scancode, action, modifiers)) {
        viewerInput.UnhandledKey(key, action);
        return false;
    }
    switch (ViewerInput::FieldNavigation(key, action, userNameFocused, passwordFocused)) {
        case ViewerInput::FieldStep::ToPassword:
            controlPanel->passwordBox->setValue("");
            controlPanel->passwordBox->requestFocus();
            return false;
        case ViewerInput::FieldStep::LogIn: {
            PopupButton* files = controlPanel->cloudFilesButton;
            PressCloudFiles();
            if (!files->pushed()) TogglePopup(files);
            return false;
        }
        case ViewerInput::FieldStep::None:
            break;
    }
    return true;
}
