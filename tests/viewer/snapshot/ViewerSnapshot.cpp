// Test driver: runs the real viewer window on the real engine, opens a
// cloud the way the "Open" button does once its dialog has returned, draws
// frames until the picture stops changing (the cloud has refined), then
// writes the last frame as a binary PPM and, beside it, where the drawing
// origin and points on the two axes land on screen. With a fourth path it
// then opens the Help popup and closes it with a click on the view, and
// double-clicks a pixel of the cloud, all with synthetic GLFW events; waits
// for the camera's glide and writes there what the popup listed and how far
// the target moved, how far it is from the nearest point of the cloud and
// how far its image is from the click.
//
// A cloud given as an https URL of the content server is typed into the URL
// box and opened with a click on "Stream"; the frames take the opened cloud
// up.
//
// A cloud given as "nimbrel:" and a file name is opened from the cloud
// service: the credentials of KTR_SNAPSHOT_USER and KTR_SNAPSHOT_PASSWORD
// are typed into the login boxes, "Nimbrel Files" is clicked, and once the
// list came the file's check box.
//
// The service's addresses come from the engine's settings (FERROX_CLOUD_*).
// Only the build of this driver that links the engine statically
// (KTR_SNAPSHOT_TRUSTS_AUTHORITIES) can reach loopback servers by URL or by
// name: it trusts the loopback authorities of the PEM file
// KTR_SNAPSHOT_AUTHORITIES.
//
//   ktr_viewer_snapshot cloud.ktr|URL|nimbrel:NAME out.ppm out.txt [pick.txt]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <fstream>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <nanogui/button.h>
#include <nanogui/checkbox.h>
#include <nanogui/common.h>
#include <nanogui/textbox.h>
#include <nanogui/label.h>
#include <nanogui/popup.h>
#include <nanogui/popupbutton.h>
#include <nanogui/opengl.h>
#include <nanogui/theme.h>

#include "ControlPanel.h"
#include "FerroxEngine.h"
#include "Viewer.h"
#ifdef KTR_SNAPSHOT_TRUSTS_AUTHORITIES
#include "net/TrustedCertificates.h"
#endif

namespace {
constexpr int kMinFrames = 30;
constexpr int kFramesBetweenCaptures = 10;
constexpr auto kTimeLimit = std::chrono::seconds(60);

// One frame drawn as drawAll does, read back before the buffers swap.
std::vector<unsigned char> Capture(Viewer& viewer, int& width, int& height) {
    glfwGetFramebufferSize(viewer.glfwWindow(), &width, &height);
    const nanogui::Color& background = viewer.background();
    glClearColor(background[0], background[1], background[2], background[3]);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    viewer.drawContents();
    viewer.drawWidgets();
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    glfwSwapBuffers(viewer.glfwWindow());
    return pixels;
}

bool WritePpm(const char* path, const std::vector<unsigned char>& pixels, int width, int height) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    // GL rows run bottom-up; PPM rows top-down.
    for (int y = height - 1; y >= 0; --y)
        out.write(reinterpret_cast<const char*>(&pixels[static_cast<size_t>(y) * width * 3]), width * 3);
    return static_cast<bool>(out);
}

// Window pixel (x right, y down) of a point in drawing coordinates.
glm::dvec2 Project(const ViewerModel& model, const glm::dvec3& point, int width, int height) {
    const glm::dmat4 view = glm::make_mat4(model.getViewMatrix().data());
    const glm::dmat4 projection = glm::make_mat4(model.getProjectionMatrix().data());
    const glm::dvec4 clip = projection * view * glm::dvec4(point, 1.0);
    return {(clip.x / clip.w + 1.0) * 0.5 * width, (1.0 - clip.y / clip.w) * 0.5 * height};
}
// The pixel (x right, y down) nearest to (x, y) whose colour is the demo
// terrain's green: a pixel that shows the cloud.
glm::ivec2 CloudPixelNear(const std::vector<unsigned char>& pixels, int width, int height, int x, int y) {
    glm::ivec2 best(x, y);
    long bestDistance = std::numeric_limits<long>::max();
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const unsigned char* c = &pixels[(static_cast<size_t>(height - 1 - row) * width + column) * 3];
            if (!(c[1] > c[0] + 25 && c[1] > c[2] + 25)) continue;
            const long d = long(column - x) * (column - x) + long(row - y) * (row - y);
            if (d < bestDistance) {
                bestDistance = d;
                best = glm::ivec2(column, row);
            }
        }
    }
    return best;
}

// The distance from a world position to the nearest point of the cloud.
double NearestCloudPoint(int id, const glm::dvec3& at) {
    double nearest = std::numeric_limits<double>::infinity();
    std::vector<double> xyz;
    std::vector<unsigned char> attributes;
    for (int node = 0, nodes = getNodeCount(id); node < nodes; ++node) {
        const int count = getNodePointCount(id, node);
        xyz.resize(3 * size_t(count));
        attributes.resize(5 * size_t(count));
        const int read = getNodePoints(xyz.data(), attributes.data(), id, node, true);
        for (int i = 0; i < read; ++i)
            nearest = std::min(nearest, glm::distance(at, glm::dvec3(xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2])));
    }
    return nearest;
}

// A user's click at window position (x, y), as GLFW reports it.
void Click(Viewer& viewer, int x, int y) {
    viewer.cursorPosCallbackEvent(x, y);
    viewer.mouseButtonCallbackEvent(GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
    viewer.mouseButtonCallbackEvent(GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0);
}

// The captions of every label below a widget.
void Captions(const nanogui::Widget* widget, std::vector<std::string>& out) {
    if (const auto* label = dynamic_cast<const nanogui::Label*>(widget)) out.push_back(label->caption());
    for (const nanogui::Widget* child : widget->children()) Captions(child, out);
}

// Opens the Help popup with a click on its button, counts the bindings it
// lists, then closes it with a click on the view (away from the cloud pixel
// that is double-clicked next).
void ReportHelp(Viewer& viewer, int width, std::ofstream& out) {
    nanogui::PopupButton* help = viewer.panel().helpButton;
    const nanogui::Vector2i at = help->absolutePosition() + help->size() / 2;
    Click(viewer, at.x(), at.y());
    viewer.drawAll();
    const bool opened = help->popup()->visible();
    std::vector<std::string> captions;
    Captions(help->popup(), captions);
    int bindings = 0;
    for (const char* binding : {"Rotate: Left Button\n", "Move: Right Button\n", "Zoom: Wheel\n",
                                "Center: Double Left Click\n", "Move: Shift + Double Left Click\n"})
        bindings += std::count(captions.begin(), captions.end(), binding) == 1 ? 1 : 0;
    Click(viewer, width / 2, 40);
    viewer.drawAll();
    out << "helpOpened " << opened << "\n";
    out << "helpBindings " << bindings << "\n";
    out << "helpClosed " << !help->popup()->visible() << "\n";
}

// The widget below root that is a button with this caption.
nanogui::Button* FindButton(nanogui::Widget* root, const std::string& caption) {
    if (auto* button = dynamic_cast<nanogui::Button*>(root); button != nullptr && button->caption() == caption)
        return button;
    for (nanogui::Widget* child : root->children())
        if (nanogui::Button* found = FindButton(child, caption)) return found;
    return nullptr;
}

// A user's "Stream": the URL typed into the URL box, then a click on the
// button. The box is emptied again once the button has taken the text, and
// a click on the view takes the focus from the panel (whose title bar shows
// it), so that the frame can be compared with the one of the local file.
void PressStream(Viewer& viewer, const std::string& url) {
    nanogui::TextBox* box = viewer.panel().urlBox;
    box->setValue(url);
    nanogui::Button* stream = FindButton(&viewer, "Stream");
    if (stream == nullptr) return;
    const nanogui::Vector2i at = stream->absolutePosition() + stream->size() / 2;
    Click(viewer, at.x(), at.y());
    box->setValue("");
    Click(viewer, viewer.size().x() / 2, 40);
}

constexpr const char* kCloudServicePrefix = "nimbrel:";

std::string Setting(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : value;
}

// Draws frames while busy() holds, for at most the time limit.
template <typename Busy>
void DrawWhile(Viewer& viewer, Busy busy) {
    const auto until = std::chrono::steady_clock::now() + kTimeLimit;
    while (busy() && std::chrono::steady_clock::now() < until) {
        viewer.drawAll();
        glfwPollEvents();
    }
}

// A user's cloud-file open: the credentials typed and committed, a click on
// "Nimbrel Files", and, once the list came, a click on the file's check
// box. The boxes then show their captions again, a second click on the
// button closes the list and a click on the view takes the focus from the
// panel, so that the frame can be compared with the local file's.
void OpenCloudFile(Viewer& viewer, const std::string& name) {
    const ControlPanel& panel = viewer.panel();
    const std::string user = Setting("KTR_SNAPSHOT_USER"), password = Setting("KTR_SNAPSHOT_PASSWORD");
    panel.userNameBox->setValue(user);
    panel.userNameBox->callback()(user);
    panel.passwordBox->setValue(password);
    panel.passwordBox->callback()(password);
    const nanogui::Vector2i button = panel.cloudFilesButton->absolutePosition() + panel.cloudFilesButton->size() / 2;
    Click(viewer, button.x(), button.y());
    DrawWhile(viewer, [&] { return viewer.model().isLoginPending(); });
    viewer.drawAll();
    for (nanogui::CheckBox* box : panel.cloudFileBoxes) {
        if (box->caption() != name) continue;
        const nanogui::Vector2i at = box->absolutePosition() + nanogui::Vector2i(8, box->size().y() / 2);
        Click(viewer, at.x(), at.y());
    }
    std::printf("%zu cloud files listed\n", panel.cloudFileBoxes.size());
    DrawWhile(viewer, [&] { return viewer.model().isStreamPending(); });
    panel.userNameBox->setValue("Username");
    panel.passwordBox->setValue("Password");
    Click(viewer, button.x(), button.y());
    viewer.drawAll();
    Click(viewer, viewer.size().x() / 2, 40);
}

bool PickAndReport(Viewer& viewer, const std::vector<unsigned char>& frame, int width, int height,
                   const char* path) {
    ViewerModel& model = viewer.model();
    const glm::vec3 before = model.camera().getViewPoint();
    // Off the centre, where the target already is, but on the cloud.
    const glm::ivec2 click = CloudPixelNear(frame, width, height, width * 7 / 10, height * 6 / 10);
    std::ofstream out(path);
    ReportHelp(viewer, width, out);
    Click(viewer, click.x, click.y);
    Click(viewer, click.x, click.y);
    workerThread.WaitAll();
    const glm::dvec3 target(model.camera().getViewPoint());
    const glm::dvec2 image = Project(model, target, width, height);
    out << "radius " << model.camera().getRadius() << "\n";
    out << "moved " << glm::distance(target, glm::dvec3(before)) << "\n";
    out << "nearest " << NearestCloudPoint(model.cloudId, target) << "\n";
    out << "offset " << glm::distance(image, glm::dvec2(click)) << "\n";
    return static_cast<bool>(out);
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s cloud.ktr|URL out.ppm out.txt [pick.txt]\n", argv[0]);
        return 2;
    }
    nanogui::init();
    nanogui::ref<Viewer> viewer = new Viewer();
    viewer->theme()->mButtonCornerRadius = 5;
    viewer->setVisible(true);
    const std::string cloud = argv[1];
#ifdef KTR_SNAPSHOT_TRUSTS_AUTHORITIES
    TrustedCertificates::setExtraFile(Setting("KTR_SNAPSHOT_AUTHORITIES"));
#endif
    if (cloud.rfind("https://", 0) == 0) {
        PressStream(*viewer, cloud);
        DrawWhile(*viewer, [&] { return viewer->model().isStreamPending(); });
    } else if (cloud.rfind(kCloudServicePrefix, 0) == 0) {
        OpenCloudFile(*viewer, cloud.substr(std::string(kCloudServicePrefix).size()));
    } else {
        viewer->OpenLocalFile(cloud);
    }
    if (viewer->model().cloudId < 0) {
        std::fprintf(stderr, "the cloud did not open\n");
        return 1;
    }
    // Colours make the cloud tell itself apart from the grey grid.
    viewer->model().SetRenderMode(1);

    int width = 0, height = 0;
    std::vector<unsigned char> previous, frame;
    const auto start = std::chrono::steady_clock::now();
    int frames = 0;
    bool steady = false;
    while (!steady && std::chrono::steady_clock::now() - start < kTimeLimit) {
        for (int i = 0; i < kFramesBetweenCaptures; ++i, ++frames) {
            viewer->drawAll();
            glfwPollEvents();
        }
        frame = Capture(*viewer, width, height);
        steady = frames >= kMinFrames && frame == previous;
        previous = frame;
    }
    std::printf("%d frames, %s\n", frames, steady ? "steady" : "still changing");
    if (!WritePpm(argv[2], frame, width, height)) return 1;

    const double reach = viewer->model().camera().getRadius() * 0.15;
    std::ofstream info(argv[3]);
    info << "size " << width << " " << height << "\n";
    const std::pair<const char*, glm::dvec3> marks[] = {
        {"origin", {0, 0, 0}},     {"x+", {reach, 0, 0}}, {"x-", {-reach, 0, 0}},
        {"y+", {0, reach, 0}},     {"y-", {0, -reach, 0}},
    };
    for (const auto& mark : marks) {
        const glm::dvec2 pixel = Project(viewer->model(), mark.second, width, height);
        info << mark.first << " " << pixel.x << " " << pixel.y << "\n";
    }
    info.close();
    if (argc == 5 && !PickAndReport(*viewer, frame, width, height, argv[4])) return 1;
    nanogui::shutdown();
    shutdownEngine();
    return steady ? 0 : 3;
}
