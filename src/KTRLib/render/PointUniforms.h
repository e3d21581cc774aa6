#pragma once
// Uniform locations of the point program that are set per frame, per cloud or
// per node; the per-pass ones (filtee, depth, width, height, near, far) and
// scale, range and strength are asked by name whenever they are set.

class PointUniforms {
public:
    // Asks the linked program for every location; -1 where GL has none.
    void lookUp(unsigned int program);

    int mvMatrix = -1;
    int viewMatrix = -1;
    int projectionMatrix = -1;
    int pointSize = -1;
    int pointRatio = -1;
    int smoothing = -1;
    int resolution = -1;
    int opacity = -1;
    int rgb = -1;
    int red = -1;
    int green = -1;
    int blue = -1;
    int brightness = -1;
    int contrast = -1;
    int hideSelectedPoints = -1;
    int useLasColours = -1;
    int lasColours = -1;
    int lightState = -1;
    int doClip = -1;
    int clipPlanes = -1;
    int clipColour = -1;
    int shader = -1;
    int planeNormal = -1;
    int pointOnPlane = -1;
    int offset = -1;
    int shadDist = -1;
    int repeat = -1;
    int hue = -1;
    int colour1 = -1;
    int colour2 = -1;
    int colour3 = -1;
    int blend = -1;
};
