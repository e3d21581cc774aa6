#pragma once
// What the viewer's model tests share: a 1200 x 900 window, a model whose
// camera was reset, and a fake engine with nothing recorded yet.

#include <gtest/gtest.h>

#include "FakeEngine.h"
#include "ViewerModel.h"

class ViewerTestBase : public ::testing::Test {
protected:
    static constexpr int W = 1200;
    static constexpr int H = 900;

    void SetUp() override {
        fakeEngine = FakeEngine{};
        model.ResetCamera();
    }

    ViewerModel model;
};
