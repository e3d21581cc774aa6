#pragma once
// The viewer's orbit camera: a target, a radius and two angles place the eye
// on a sphere around the target, Z up. All arithmetic is single precision.
//
// Threads: the GUI thread owns the radius and the angles. The target is also
// written by glide jobs on workerThread, so every read or write of it goes
// through targetMutex; getPose reads everything a frame needs under one lock
// so that a glide step cannot fall between the frame's reads.

#include <mutex>

#include <glm/glm.hpp>

#include "WorkerThread.h"

// One worker thread that runs the camera glides in the order they are queued.
extern WorkerThread workerThread;

class OrbitCamera {
public:
    struct Pose {
        glm::vec3 target;
        glm::vec3 eye;
        glm::mat4 view;
    };

    OrbitCamera(const glm::vec3& target, const glm::vec3& up, float azimuth, float polar);
    // Glides hold a pointer to this camera: they finish before it goes.
    ~OrbitCamera();
    OrbitCamera(const OrbitCamera&) = delete;
    OrbitCamera& operator=(const OrbitCamera&) = delete;

    void reset(float r);

    glm::vec3 getEye() const;
    glm::mat4 getViewMatrix() const;
    Pose getPose() const;
    glm::vec3 getViewPoint() const;
    glm::vec3 getUpVector() const { return up; }
    float getRadius() const { return radius; }
    float getAzimuthAngle() const { return azimuth; }
    float getPolarAngle() const { return polar; }
    glm::vec3 getNormalizedViewVector() const;

    void rotateAzimuth(float a);
    void rotatePolar(float a);
    void zoom(float step);
    void moveHorizontal(float d);
    void moveVertical(float d);
    // Glides the target to (x, y, z) over 20 steps of 10 ms on workerThread.
    void centerView(float x, float y, float z);

private:
    glm::vec3 eyeFor(const glm::vec3& at) const;
    // Unit vector from the eye towards a target at `at`.
    glm::vec3 forwardFor(const glm::vec3& at) const;

    mutable std::mutex targetMutex;  // guards target
    glm::vec3 target;
    glm::vec3 up;
    float radius = 0.0f;
    float minRadius = 0.0f;
    float maxRadius = 0.0f;
    float azimuth;  // elevation of the eye above the target's horizontal plane
    float polar;    // heading of the eye around Z, from +X towards +Y
    const float pi = 3.1415927f;
};
