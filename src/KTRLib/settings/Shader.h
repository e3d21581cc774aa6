#pragma once
// Plane shader settings: points are coloured by their signed distance from a
// plane. Set by activateShader and read by the renderer, both on the host's
// GL thread; the render call switches it off again at its end.

class Shader {
public:
    void setActive(bool on) { active = on; }
    bool isActive() const { return active; }

    float planeNormal[4];  // x, y, z, 0
    float pointOnPlane[4];  // x, y, z, 1
    float blend;
    float offset;
    float shadDist;
    int repeat;  // 0 clamp, 1 band only, 2 repeat
    bool hue;
    float colour1[3];
    float colour2[3];
    float colour3[3];
    bool active;
};

// A namespace-scope object: zero-initialised before anything runs, and
// Shader has no constructor to set anything else.
extern Shader shader;
