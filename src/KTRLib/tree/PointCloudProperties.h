#pragma once
// The render settings of one cloud, a plain record copied by value. The
// host sets them through the C interface; the camera job, the renderer and
// the selection calls read copies (PointCloud guards the stored one).

struct PointCloudProperties {
    float pointSize = 2.0f;
    // With smoothing on, scales the distance-attenuated point size.
    float pointRatioFactor = 5.0f;
    // 0 grey from intensity, 1 RGB, 2 intensity as a hue ramp.
    int rgb = 0;
    // Level of detail in percent, for the camera job's screen-size test.
    int detail = 30;
    bool smoothing = false;
    bool hideSelectedPoints = false;
    float red = 0.0f;
    float green = 0.0f;
    float blue = 0.0f;
    float brightness = 0.0f;
    float contrast = 0.0f;
    // Percent; anything but 100 draws the cloud with the transparent passes.
    float opacity = 100.0f;
    // Above 0: positions snap to a grid of this size.
    float resolution = 0.0f;
    bool useLasColours = false;
    bool ignoreClipBox = false;
    float range = 20.0f;
    float strength = 2.0f;
};
