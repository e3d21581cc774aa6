#pragma once
// A text box that shows a mask character for every character being typed.

#include <nanogui/textbox.h>

class PasswordBox : public nanogui::TextBox {
public:
    PasswordBox(nanogui::Widget* parent, const std::string& value);
    void draw(NVGcontext* ctx) override;
};
