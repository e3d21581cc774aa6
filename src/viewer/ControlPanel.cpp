/*
 * Builds the viewer's control window from top to bottom: a help popup, the file and cloud-service
 * inputs, the render mode, an options popup, three sliders and the file information boxes. Most
 * controls pass their values to ViewerModel through callbacks. Open, Nimbrel Files and Stream go
 * to the Actions callbacks that the caller supplies. The public pointers let the caller fill the
 * information boxes and the cloud list later. ShowCloudFiles rebuilds that list as checkboxes
 * whose toggles report each box's index.
 */
#include "ControlPanel.h"

#include <nanogui/button.h>
#include <nanogui/checkbox.h>
#include <nanogui/combobox.h>
#include <nanogui/entypo.h>
#include <nanogui/label.h>
#include <nanogui/layout.h>
#include <nanogui/popup.h>
#include <nanogui/slider.h>
#include <nanogui/window.h>

#include "PasswordBox.h"
#include "ViewerModel.h"

using namespace nanogui;

namespace {
// nanogui's GroupLayout takes margin 15, spacing 6, group spacing 14 and group indent 20. A new
// layout is built for each widget that asks for one.
GroupLayout* PanelLayout() { return new GroupLayout(15, 6, 14, 20); }

template <typename W>
W* WithHand(W* widget) {
    widget->setCursor(Cursor::Hand);
    return widget;
}

// A popup of fixed size holding a vertical scroll panel over one widget
// with a group layout; returns that widget.
Widget* ScrolledPopup(PopupButton* button, const Vector2i& size, VScrollPanel** scrollOut = nullptr) {
    Popup* popup = button->popup();
    popup->setFixedSize(size);
    auto* scroll = new VScrollPanel(popup);
    scroll->setFixedSize(size);
    auto* content = new Widget(scroll);
    content->setLayout(PanelLayout());
    // The caller that needs to scroll or resize the list later gets the scroll panel through
    // scrollOut.
    if (scrollOut != nullptr) *scrollOut = scroll;
    return content;
}

// A label of fixed width is drawn as a text box, which wraps long lines and
// breaks at the line breaks that end the help texts (without a width they
// would show as missing glyphs).
constexpr int kHelpTextWidth = 150;

void AddLabels(Widget* parent, std::initializer_list<const char*> captions, const std::string& font,
               int fontSize) {
    for (const char* caption : captions) new Label(parent, caption, font, fontSize);
    // Sets the width of every child of parent, including labels added by earlier calls; all calls
    // use the same width, so setting it again changes nothing.
    for (Widget* label : parent->children()) label->setFixedWidth(kHelpTextWidth);
}
}  // namespace

ControlPanel::ControlPanel(Widget* screen, ViewerModel& model_, const Actions& actions,
                           const std::string& versionText)
    : model(model_) {
    auto* panel = new Window(screen, "Control Panel");
    panel->setPosition(Vector2i(15, 15));
    panel->setLayout(PanelLayout());

    // Widgets are added in the order they appear in the group layout, so the order of these calls
    // sets the window's layout from top to bottom.
    AddHelp(panel);
    new Label(panel, "File", "sans-bold");
    auto* open = WithHand(new Button(panel, "Open", ENTYPO_ICON_CLOUD));
    open->setCallback(actions.open);
    AddCloudService(panel, actions);

    new Label(panel, "Render", "sans-bold");
    auto* mode = WithHand(new ComboBox(panel, {"Intensity", "RGB", "Ramp"}));
    mode->setCallback([this](int index) { model.SetRenderMode(index); });
    AddOptions(panel);

    // position is the slider's starting value and initialText matches position times scale:
    // 0.5×200 = 100 %, 0.2×10 = 2 pt and 0.5×10 = 5 pt. The id tells ApplySlider which setting the
    // slider controls.
    CreateSlider("Quality", "100", "%", 0.5f, 200.0f, panel, 0);
    CreateSlider("Point Size", "2", "pt", 0.2f, 10.0f, panel, 1);
    CreateSlider("Point Ratio", "5", "pt", 0.5f, 10.0f, panel, 2);

    new Label(panel, "File Info", "sans-bold");
    fileNameBox = new TextBox(panel, "");
    fileNameBox->setEditable(false);
    pointCountBox = new TextBox(panel, "0");
    pointCountBox->setEditable(false);
    pointCountBox->setUnits("pts");
    new Label(panel, "Version: " + versionText, "sans");
}

void ControlPanel::AddHelp(Widget* panel) {
    helpButton = WithHand(new PopupButton(panel, "Help", ENTYPO_ICON_HELP));
    Widget* help = ScrolledPopup(helpButton, Vector2i(200, 250));
    AddLabels(help, {"Controls"}, "sans-bold", 20);
    AddLabels(help, {"Rotate: Left Button\n", "Move: Right Button\n", "Zoom: Wheel\n", "Center: Double Left Click\n"},
              "sans", -1);
    AddLabels(help, {"", "Clipbox\n"}, "sans-bold", 20);
    AddLabels(help, {"Move: Shift + Double Left Click\n"}, "sans", -1);
}

void ControlPanel::AddCloudService(Widget* panel, const Actions& actions) {
    new Label(panel, "Nimbrel", "sans-bold");
    userNameBox = new TextBox(panel, "Username");
    userNameBox->setEditable(true);
    // Returning true accepts the typed text, so the box keeps it after the model has stored it.
    userNameBox->setCallback([this](const std::string& text) {
        model.CommitUserName(text);
        return true;
    });
    passwordBox = new PasswordBox(panel, "Password");
    passwordBox->setEditable(true);
    passwordBox->setCallback([this](const std::string& text) {
        model.CommitPassword(text);
        // After the model has stored the password, the box shows the mask instead of the typed
        // text.
        passwordBox->setValue(ViewerModel::kPasswordMask);
        return true;
    });

    cloudFilesButton = WithHand(new PopupButton(panel, "Nimbrel Files", 0));
    // The list widget, its scroll panel and the popup are kept so that ShowCloudFiles and the
    // caller can fill, scroll and show the list later.
    cloudList = ScrolledPopup(cloudFilesButton, Vector2i(400, 600), &cloudListScroll);
    cloudListPopup = cloudFilesButton->popup();
    cloudFilesButton->setCallback(actions.cloudFiles);

    new Label(panel, "Nimbrel URL", "sans-bold");
    urlBox = new TextBox(panel, "");
    urlBox->setEditable(true);
    urlBox->setFixedWidth(200);
    auto* stream = WithHand(new Button(panel, "Stream", ENTYPO_ICON_SIGNAL));
    stream->setCallback(actions.stream);
}

void ControlPanel::ShowCloudFiles(const std::vector<std::string>& names,
                                  const std::function<void(size_t, bool)>& toggled) {
    // Clearing first lets repeated logins replace the list rather than append to it.
    ClearCloudFiles();
    // Each callback holds its own copy of toggled and its index i, so it still works after names
    // and the caller's function have gone.
    for (size_t i = 0; i < names.size(); ++i)
        cloudFileBoxes.push_back(
            WithHand(new CheckBox(cloudList, names[i], [toggled, i](bool checked) { toggled(i, checked); })));
}

void ControlPanel::ClearCloudFiles() {
    // Removes the boxes from the list widget, then forgets the pointers so no stale box is
    // unchecked later.
    for (CheckBox* box : cloudFileBoxes) cloudList->removeChild(box);
    cloudFileBoxes.clear();
}

void ControlPanel::UncheckCloudFilesExcept(size_t index) {
    // Passing an index past the end unchecks every box.
    for (size_t i = 0; i < cloudFileBoxes.size(); ++i)
        if (i != index) cloudFileBoxes[i]->setChecked(false);
}

void ControlPanel::AddOptions(Widget* panel) {
    optionsButton = WithHand(new PopupButton(panel, "Options", 0));
    Widget* options = ScrolledPopup(optionsButton, Vector2i(200, 400));
    auto* grid = WithHand(new CheckBox(options, "Grid", [this](bool on) { model.SetGridShown(on); }));
    // Grid is the only option that starts checked; the others start unchecked.
    grid->setChecked(true);
    WithHand(new CheckBox(options, "Filling", [this](bool on) { model.SetFilling(on); }));
    WithHand(new CheckBox(options, "Lighting", [this](bool on) { model.SetLighting(on); }));
    WithHand(new CheckBox(options, "X-Ray", [this](bool on) { model.SetXRay(on); }));
    WithHand(new CheckBox(options, "Super Sample", [this](bool on) { model.SetSuperSample(on); }));
    WithHand(new CheckBox(options, "ClipBox", [this](bool on) { model.SetClipBox(on); }));
    AddClipSize(options, "Size X:", 0);
    AddClipSize(options, "Size Y:", 1);
    AddClipSize(options, "Size Z:", 2);
}

void ControlPanel::AddClipSize(Widget* parent, const std::string& caption, int axis) {
    new Label(parent, caption, "sans");
    // The spinnable box starts at 10 m. The value it gets goes to SetClipHalfSize for axis 0, 1 or
    // 2 (X, Y or Z) without change.
    auto* box = new FloatBox<float>(parent, 10.0f);
    box->setUnits("m");
    box->setEditable(true);
    box->setSpinnable(true);
    box->setCallback([this, axis](float size) { model.SetClipHalfSize(axis, size); });
}

void ControlPanel::CreateSlider(const std::string& label, const std::string& initialText,
                                const std::string& units, float position, float scale, Widget* parent, int id) {
    new Label(parent, label, "sans-bold");
    auto* row = new Widget(parent);
    row->setLayout(new BoxLayout(Orientation::Horizontal, Alignment::Middle, 0, 20));
    auto* slider = WithHand(new Slider(row));
    slider->setValue(position);
    slider->setFixedWidth(80);
    auto* box = new TextBox(row);
    box->setFixedSize(Vector2i(60, 25));
    box->setFontSize(20);
    box->setAlignment(TextBox::Alignment::Right);
    box->setEditable(false);
    box->setValue(initialText);
    box->setUnits(units);
    // The box shows the text that ApplySlider returns, so the value the model uses is the value
    // displayed.
    const auto moved = [this, box, id, scale](float value) { box->setValue(model.ApplySlider(id, value, scale)); };
    slider->setCallback(moved);
    // The same handler runs while the slider is dragged and when it is released, so the final
    // position is always applied.
    slider->setFinalCallback(moved);
}
