#include <nanogui/common.h>
#include <nanogui/theme.h>

#include "FerroxEngine.h"
#include "GuardedMain.h"
#include "Viewer.h"

int main() {
    // The engine is shut down only after a clean run of the GUI loop.
    return GuardedMain([] {
        nanogui::init();
        {
            nanogui::ref<Viewer> viewer = new Viewer();
            viewer->theme()->mButtonCornerRadius = 5;
            viewer->drawAll();
            viewer->setVisible(true);
            nanogui::mainloop(16, 16);
            viewer->model().WaitForStream();
            viewer->model().WaitForCloudLogin();
        }
        nanogui::shutdown();
        shutdownEngine();
    });
}
