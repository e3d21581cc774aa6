/*
 * Checks OrbitCamera with fixed numbers. reset places the target at the origin at the given
 * radius. rotateAzimuth changes elevation, which is clamped, and rotatePolar changes heading,
 * which wraps. Zoom is held between limits, pans move the target, and centerView queues glides on
 * the shared workerThread.
 */
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "OrbitCamera.h"

namespace {
const glm::vec3 kOrigin(0.0f);
const glm::vec3 kUp(0.0f, 0.0f, 1.0f);

void ExpectNear(const glm::vec3& actual, const glm::vec3& expected, float tolerance) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}
}  // namespace

TEST(OrbitCamera, ResetPlacesTheEyeAt25DegreesFromHeading125) {
    OrbitCamera camera(glm::vec3(5.0f, 5.0f, 5.0f), kUp, 0.0f, 1.570797f);
    // reset drops the constructor's (5,5,5) target. The eye sits at z = 10·sin 25° ≈ 4.226, with a
    // horizontal reach of 10·cos 25° ≈ 9.063, which splits at 125° into x ≈ -5.198 and y ≈ 7.424.
    camera.reset(10.0f);
    ExpectNear(camera.getViewPoint(), kOrigin, 0.0f);
    ExpectNear(camera.getEye(), glm::vec3(-5.198f, 7.424f, 4.226f), 1e-3f);
    EXPECT_FLOAT_EQ(camera.getRadius(), 10.0f);
    // The view matrix looks from the eye at the target.
    const glm::vec4 target = camera.getViewMatrix() * glm::vec4(kOrigin, 1.0f);
    EXPECT_NEAR(target.x, 0.0f, 1e-5f);
    EXPECT_NEAR(target.y, 0.0f, 1e-5f);
    // In view space the target lies straight ahead on -z at the radius.
    EXPECT_NEAR(target.z, -10.0f, 1e-4f);
}

TEST(OrbitCamera, ElevationStopsShortOfThePoles) {
    for (const float step : {10.0f, -10.0f}) {
        OrbitCamera camera(kOrigin, kUp, 0.0f, 1.570797f);
        camera.reset(10.0f);
        camera.rotateAzimuth(step);
        // A 10-radian step is clamped to ±1.5697963, which is pi/2 less 0.001.
        EXPECT_FLOAT_EQ(camera.getAzimuthAngle(), step > 0 ? 1.5697963f : -1.5697963f);
    }
}

TEST(OrbitCamera, HeadingPastTheLimitComesBackMirrored) {
    struct Case {
        float start, step, expected;
    };
    // Both start values lie just under 2pi, so one small step carries them past the limit, and
    // each comes back with the opposite sign. 1.0 + 0.5 stays in range and simply adds.
    for (const Case& c : {Case{6.28f, 0.01f, -0.0078144f}, Case{-6.28f, -0.01f, 0.0078144f},
                          Case{1.0f, 0.5f, 1.5f}}) {
        OrbitCamera camera(kOrigin, kUp, 0.0f, c.start);
        camera.rotatePolar(c.step);
        EXPECT_NEAR(camera.getPolarAngle(), c.expected, 1e-6f) << c.start << " + " << c.step;
    }
}

TEST(OrbitCamera, ZoomBelowTheMinimumPushesTheTarget) {
    OrbitCamera camera(kOrigin, kUp, 0.0f, 1.570797f);
    camera.reset(0.15f);
    const glm::vec3 forward = camera.getNormalizedViewVector();
    // The radius would become 0.05, under 0.1. Instead it stays at 0.1 and the target moves 0.1
    // forward.
    camera.zoom(0.1f);
    EXPECT_FLOAT_EQ(camera.getRadius(), 0.1f);
    ExpectNear(camera.getViewPoint(), 0.1f * forward, 1e-6f);
    // Zooming further keeps moving forward at the minimum distance.
    camera.zoom(1.0f);
    // A step of 1.0 still moves the target only 0.1.
    ExpectNear(camera.getViewPoint(), 0.2f * forward, 1e-6f);

    camera.reset(10.0f);
    // Widening from 10 by 100 stops at 40, not 110. A positive step then subtracts directly: 40 -
    // 5 = 35.
    camera.zoom(-100.0f);
    EXPECT_FLOAT_EQ(camera.getRadius(), 40.0f);
    camera.zoom(5.0f);
    EXPECT_FLOAT_EQ(camera.getRadius(), 35.0f);
}

TEST(OrbitCamera, PansMoveTheTargetSidewaysAndUp) {
    OrbitCamera camera(kOrigin, kUp, 0.0f, 1.570797f);
    camera.reset(10.0f);
    const glm::vec3 side = glm::normalize(glm::cross(camera.getNormalizedViewVector(), kUp));
    camera.moveHorizontal(2.0f);
    ExpectNear(camera.getViewPoint(), 2.0f * side, 1e-5f);
    camera.moveVertical(3.0f);
    // The vertical pan follows the world up axis z, not the camera's tilted up.
    ExpectNear(camera.getViewPoint(), 2.0f * side + glm::vec3(0, 0, 3), 1e-5f);
}

TEST(OrbitCamera, TwoGlidesRunInOrderAndTheSecondStartsFromWhereTheTargetWas) {
    OrbitCamera camera(kOrigin, kUp, 0.0f, 1.570797f);
    camera.reset(10.0f);
    const glm::vec3 eyeOffset = camera.getEye() - camera.getViewPoint();

    // Hold the glide thread so that both glides are queued before either runs.
    std::mutex mutex;
    std::condition_variable released;
    bool go = false;
    workerThread.AddJob([&] {
        std::unique_lock<std::mutex> lock(mutex);
        released.wait(lock, [&] { return go; });
    });
    // Both offsets are measured from the current target, which is still the origin because neither
    // glide has run.
    camera.centerView(10.0f, 0.0f, 0.0f);
    camera.centerView(0.0f, 20.0f, 0.0f);
    // Queuing alone moves nothing; only a running glide changes the target.
    ExpectNear(camera.getViewPoint(), kOrigin, 0.0f);

    const auto start = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Setting go while holding the mutex ensures the waiting job cannot check its predicate
        // between this write and the notify.
        go = true;
    }
    released.notify_all();
    workerThread.WaitAll();
    const auto elapsed = std::chrono::steady_clock::now() - start;

    // Each glide's offset was taken when it was asked for (from the origin),
    // so the target ends at the first point plus the second offset.
    ExpectNear(camera.getViewPoint(), glm::vec3(10.0f, 20.0f, 0.0f), 1e-5f);
    // The eye travels with the target, so its offset from the target is unchanged.
    ExpectNear(camera.getEye() - camera.getViewPoint(), eyeOffset, 1e-4f);
    // Two glides run back to back take at least 400 ms together.
    EXPECT_GE(elapsed, std::chrono::milliseconds(400));
}
