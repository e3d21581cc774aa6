#include "PasswordBox.h"

#include <utility>

PasswordBox::PasswordBox(nanogui::Widget* parent, const std::string& value) : nanogui::TextBox(parent, value) {}

void PasswordBox::draw(NVGcontext* ctx) {
    if (!focused()) {
        nanogui::TextBox::draw(ctx);
        return;
    }
    // The box places its cursor by byte index into the text it draws, so
    // the mask has one character per byte of the typed text.
    std::string typed(mValueTemp.size(), '*');
    std::swap(typed, mValueTemp);
    nanogui::TextBox::draw(ctx);
    std::swap(typed, mValueTemp);
}
