/*
 * An orbit camera whose eye sits on a sphere around a target, positioned by azimuth (height
 * angle), polar (heading) and radius. targetMutex guards target because centerView moves the
 * target on a shared worker thread while the GUI reads the pose. getPose reads target, eye and
 * view under one lock, so the three always match.
 */
#include "OrbitCamera.h"

#include <chrono>
#include <cmath>
#include <thread>

#include <glm/gtc/matrix_transform.hpp>

// One worker is shared by every camera, so glide jobs from all of them run on it.
WorkerThread workerThread;

namespace {
constexpr int kGlideSteps = 20;
constexpr auto kGlideStepPause = std::chrono::milliseconds(10);
}  // namespace

OrbitCamera::OrbitCamera(const glm::vec3& target_, const glm::vec3& up_, float azimuth_, float polar_)
    : target(target_), up(up_), azimuth(azimuth_), polar(polar_) {}

// Glide jobs capture this, so the destructor waits for them before the camera's memory is freed.
OrbitCamera::~OrbitCamera() { workerThread.WaitAll(); }

void OrbitCamera::reset(float r) {
    radius = r;
    minRadius = 0.1f;
    maxRadius = 4.0f * r;
    azimuth = 0.4363325f;
    polar = 2.1816626f;
    std::lock_guard<std::mutex> lock(targetMutex);
    target = glm::vec3(0.0f);
    up = glm::vec3(0.0f, 0.0f, 1.0f);
}

glm::vec3 OrbitCamera::eyeFor(const glm::vec3& at) const {
    const float c = std::cos(azimuth);
    // With azimuth 0 and polar 0 the eye is at target + (radius, 0, 0); raising azimuth lifts the
    // eye towards +Z.
    return at + radius * glm::vec3(c * std::cos(polar), c * std::sin(polar), std::sin(azimuth));
}

glm::vec3 OrbitCamera::forwardFor(const glm::vec3& at) const { return glm::normalize(at - eyeFor(at)); }

glm::vec3 OrbitCamera::getEye() const {
    std::lock_guard<std::mutex> lock(targetMutex);
    return eyeFor(target);
}

glm::mat4 OrbitCamera::getViewMatrix() const { return getPose().view; }

OrbitCamera::Pose OrbitCamera::getPose() const {
    std::lock_guard<std::mutex> lock(targetMutex);
    Pose pose;
    pose.target = target;
    pose.eye = eyeFor(target);
    pose.view = glm::lookAtRH(pose.eye, target, up);
    return pose;
}

glm::vec3 OrbitCamera::getViewPoint() const {
    std::lock_guard<std::mutex> lock(targetMutex);
    return target;
}

glm::vec3 OrbitCamera::getNormalizedViewVector() const {
    std::lock_guard<std::mutex> lock(targetMutex);
    return forwardFor(target);
}

void OrbitCamera::rotateAzimuth(float a) {
    // Stops just short of ±90°, where forward would be parallel to up and both lookAt and the
    // cross product in moveHorizontal would lose their direction.
    const float limit = pi * 0.5f - 0.001f;
    azimuth = std::fmax(-limit, std::fmin(limit, azimuth + a));
}

void OrbitCamera::rotatePolar(float a) {
    // Past the limit the heading comes back mirrored (limit - angle), not
    // wrapped by a full turn: a step just past 2 pi lands just below zero.
    const float limit = 2.0f * pi - 0.001f;
    polar += a;
    if (polar > limit) {
        polar = limit - polar;
    } else if (polar < -limit) {
        polar = -limit - polar;
    }
}

void OrbitCamera::zoom(float step) {
    radius -= step;
    if (radius < minRadius) {
        // At the minimum distance the target moves forward instead, so the
        // eye keeps travelling through the cloud.
        radius = minRadius;
        std::lock_guard<std::mutex> lock(targetMutex);
        const glm::vec3 direction = forwardFor(target);
        // The target moves one minimum radius along the view direction, so each further zoom step
        // pushes the view forward.
        target = glm::vec3(glm::dvec3(target) + glm::dvec3(direction) * static_cast<double>(minRadius));
    } else if (radius > maxRadius) {
        radius = maxRadius;
    }
}

void OrbitCamera::moveHorizontal(float d) {
    std::lock_guard<std::mutex> lock(targetMutex);
    const glm::vec3 forward = forwardFor(target);
    // The step follows the normalized cross product of forward and up, which is sideways on
    // screen.
    target += d * glm::normalize(glm::cross(forward, up));
}

void OrbitCamera::moveVertical(float d) {
    std::lock_guard<std::mutex> lock(targetMutex);
    target += d * up;
}

void OrbitCamera::centerView(float x, float y, float z) {
    // The offset is fixed when the call is made, so moves made during the glide add to it instead
    // of being undone. Each of the 20 steps takes the lock only briefly, so frames drawn between
    // steps show the partial movement.
    const glm::vec3 offset = glm::vec3(x, y, z) - getViewPoint();
    workerThread.AddJob([this, offset] {
        for (int step = 0; step < kGlideSteps; ++step) {
            {
                std::lock_guard<std::mutex> lock(targetMutex);
                target.x += offset.x / kGlideSteps;
                target.y += offset.y / kGlideSteps;
                target.z += offset.z / kGlideSteps;
            }
            std::this_thread::sleep_for(kGlideStepPause);
        }
    });
}
