/*
 * Stores, for one linked program, the location of each point uniform by name. A uniform the
 * program lacks, or that the GL compiler dropped as unused, gets -1, and glUniform calls on -1 are
 * silently ignored, so the same struct fits every point program variant.
 */
#include "render/PointUniforms.h"

#include <epoxy/gl.h>

void PointUniforms::lookUp(unsigned int program) {
    // The program must already be linked. Locations belong to that program alone, so relinking it
    // needs a fresh lookUp.
    const auto at = [program](const char* name) { return glGetUniformLocation(program, name); };
    mvMatrix = at("mvMatrix");
    viewMatrix = at("viewMatrix");
    projectionMatrix = at("projectionMatrix");
    pointSize = at("pointSize");
    pointRatio = at("pointRatio");
    smoothing = at("smoothing");
    resolution = at("resolution");
    opacity = at("opacity");
    rgb = at("rgb");
    red = at("red");
    green = at("green");
    blue = at("blue");
    brightness = at("brightness");
    contrast = at("contrast");
    hideSelectedPoints = at("hideSelectedPoints");
    useLasColours = at("useLasColours");
    lasColours = at("lasColours");
    lightState = at("lightState");
    doClip = at("doClip");
    clipPlanes = at("clipPlanes");
    clipColour = at("clipColour");
    shader = at("shader");
    planeNormal = at("planeNormal");
    pointOnPlane = at("pointOnPlane");
    offset = at("offset");
    shadDist = at("shadDist");
    repeat = at("repeat");
    hue = at("hue");
    colour1 = at("colour1");
    colour2 = at("colour2");
    colour3 = at("colour3");
    blend = at("blend");
}
