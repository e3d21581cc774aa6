// Picking against drawing, on one loaded cloud of about a million points
// (a balanced tree, every node loaded and visible), all in one run:
//  - findClosestPoint at the screen centre against one render();
//  - findWorldPoint at a point of the cloud against a tenth of a render();
//  - the screen polygon's contains over every loaded point against a plain
//    loop of the same projection (matrix product and divide) over them, in
//    turns, in this thread's processor time.
// Each figure is the median of several runs (the machine is shared).
// Targets: findClosestPoint <= 1 render, findWorldPoint <= 0.1 render,
// polygon <= 3 x projection.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

#include <epoxy/gl.h>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "ProgramArguments.h"
#include "FerroxEngine.h"
#include "settings/PolygonSelection.h"
#include "support/BenchFixtures.h"
#include "support/EglContext.h"
#include "support/LoadFixtures.h"
#include "support/TempFile.h"

namespace {

constexpr int WIDTH = 1200;
constexpr int HEIGHT = 900;
constexpr int RUNS = 15;

using Clock = std::chrono::steady_clock;

double medianMs(const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < RUNS; ++i) {
        glFinish();
        const auto start = Clock::now();
        work();
        glFinish();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return BenchFixtures::median(times);
}

// Processor time of this thread alone.
double threadMs(const std::function<void()>& work) {
    timespec start{}, end{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    work();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    return (end.tv_sec - start.tv_sec) * 1e3 + (end.tv_nsec - start.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    ProgramArguments(argc, argv, "(no arguments)").atMost(0);
    EglContext gl;
    if (!gl.ok()) {
        std::printf("no GL context: %s\n", gl.error().c_str());
        return 1;
    }
    gl.makeHostFramebuffer(WIDTH, HEIGHT);
    const double box[6] = {-40, -30, -130, 40, 30, -70};
    TempFile file("bench_picking.ktr", LoadFixtures::balancedTree(17, box, 10, 1000, false).bytes());
    const int id = loadPointCloudFile(file.widePath().c_str());
    if (id < 0) return 1;
    setPointCloudProperties(id, 100000, 1, false, false, false, 2.0f, 5.0f, 0, 0, 0, 0, 0, 100.0f, 20.0f, 2.0f, 0.0f);

    const glm::dmat4 view(1.0);
    const glm::dmat4 projection = glm::perspective(glm::radians(60.0), double(WIDTH) / HEIGHT, 0.1, 1000.0);
    const double eye[3] = {0, 0, 0};
    const int viewport[4] = {0, 0, WIDTH, HEIGHT};
    const float light[3] = {0, 0, -1};
    setCamera(0, glm::value_ptr(view), glm::value_ptr(projection), eye, WIDTH, true, 60.0);
    setRenderCamera(0, glm::value_ptr(view), glm::value_ptr(projection), viewport, viewport, 0, light);
    gl.bindHostFramebuffer();
    render();  // uploads every batch once

    const long long loaded = getWindowPointCount(0);
    std::vector<double> xyz(3 * size_t(loaded));
    std::vector<char> attributes(5 * size_t(loaded));
    getWindowPoints(0, xyz.data(), attributes.data(), 0, loaded);
    std::printf("%lld points loaded and visible, %dx%d, medians of %d runs\n", loaded, WIDTH, HEIGHT, RUNS);

    const double renderMs = medianMs([&] {
        gl.bindHostFramebuffer();
        render();
    });

    int found = -1;
    const double pickMs = medianMs([&] {
        double point[4] = {2147483647.0, 2147483647.0, 2147483647.0, 2147483647.0};
        char bytes[5];
        found = findClosestPoint(glm::value_ptr(view), glm::value_ptr(projection), viewport, WIDTH / 2, HEIGHT / 2,
                                 point, bytes);
    });
    const double* target = &xyz[3 * size_t(loaded / 3)];
    int worldFound = -1;
    const double worldMs = medianMs([&] {
        double point[4] = {0, 0, 0, 2147483647.0};
        char bytes[5];
        worldFound = findWorldPoint(glm::value_ptr(view), glm::value_ptr(projection), target, point, bytes);
    });

    // An eight-sided lasso over the middle of the view.
    const int lasso[16] = {300, 200, 600, 120, 900, 200, 1000, 450, 900, 700, 600, 780, 300, 700, 200, 450};
    const glm::dmat4 matrix = projection * view;
    const PolygonSelection polygon(matrix, viewport, lasso, 8);
    long long inside = 0;
    double sink = 0;
    const auto containsAll = [&] {
        inside = 0;
        for (long long i = 0; i < loaded; ++i)
            inside += polygon.contains(xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]) ? 1 : 0;
    };
    const auto projectAll = [&] {
        for (long long i = 0; i < loaded; ++i) {
            const glm::dvec4 k = matrix * glm::dvec4(xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2], 1.0);
            const double s = 0.5 / k.w;
            sink += (k.x * s + 0.5) * WIDTH + (k.y * s + 0.5) * HEIGHT + k.z * s;
        }
    };
    // The two loops run in turns and are timed in this thread's processor
    // time, so that other programs on the machine weigh on both alike; the
    // figure is the median of the ratios of each turn.
    std::vector<double> polygonTimes, projectTimes, ratios;
    for (int i = 0; i < RUNS; ++i) {
        polygonTimes.push_back(threadMs(containsAll));
        projectTimes.push_back(threadMs(projectAll));
        ratios.push_back(polygonTimes.back() / projectTimes.back());
    }
    const double polygonMs = BenchFixtures::median(polygonTimes);
    const double projectMs = BenchFixtures::median(projectTimes);
    const double ratio = BenchFixtures::median(ratios);

    std::printf("render()                   %8.3f ms\n", renderMs);
    std::printf("findClosestPoint           %8.3f ms  %5.2f x render   (target <= 1)    found %d\n", pickMs,
                pickMs / renderMs, found);
    std::printf("findWorldPoint             %8.3f ms  %5.3f x render   (target <= 0.1)  found %d\n", worldMs,
                worldMs / renderMs, worldFound);
    std::printf("polygon contains, all      %8.3f ms  %5.2f x project  (target <= 3)    %lld inside\n", polygonMs,
                ratio, inside);
    std::printf("plain projection, all      %8.3f ms  (%g)\n", projectMs, sink > 0 ? 1.0 : 0.0);
    closePointCloud(id);
    return 0;
}
