// Builds the demo cloud that the viewer's first run opens: a synthetic
// scene of gently rolling terrain with a road, a few buildings and trees,
// with colours, intensities and classes, fed to the engine's builder.
//
//   build_demo [--points N] [output.ktr]
//
// Without an output path the file is build/demo/demo.ktr beside the folder
// that holds this program.
#include <chrono>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ProgramArguments.h"
#include "FerroxEngine.h"

namespace {
// The scene sits at projected map coordinates, as survey data does.
constexpr double kOriginX = 512000.0;
// SceneWriter::Add adds these offsets to every local coordinate; the scene itself spans 0 to kSide
// in x and y.
constexpr double kOriginY = 5400000.0;
constexpr double kOriginZ = 100.0;
constexpr double kSide = 400.0;      // metres, square
// Terrain stays within ±5.5 m (4 + 1.5); the tallest roof is 30 m and trees reach 14 m above the
// ground.
constexpr double kLowest = -8.0;     // below the lowest terrain
constexpr double kHighest = 40.0;    // above the highest roof and crown
constexpr int kClassGround = 2;
constexpr int kClassVegetation = 5;
constexpr int kClassBuilding = 6;

struct Rgb {
    int r, g, b;
};

// Buffers points as interleaved xyz doubles and five attribute bytes, and hands them to addPoints
// in batches of kBatch. The caller must call Flush once after the last Add so that the partial
// batch is sent.
class SceneWriter {
public:
    explicit SceneWriter(long long total) : total(total) {}

    void Add(double x, double y, double z, Rgb colour, int intensity, int cls) {
        xyz.insert(xyz.end(), {kOriginX + x, kOriginY + y, kOriginZ + z});
        const char attributes[5] = {Byte(colour.r), Byte(colour.g), Byte(colour.b), Byte(intensity), Byte(cls)};
        attr.insert(attr.end(), attributes, attributes + 5);
        // Add ignores Flush's result; a refusal is kept in refused and surfaces at the final
        // Flush.
        if (attr.size() / 5 == kBatch) Flush();
    }

    bool Flush() {
        const int count = static_cast<int>(attr.size() / 5);
        if (count == 0) return true;
        // A refused batch anywhere makes the whole scene refused, not only the last.
        refused = !addPoints(xyz.data(), attr.data(), count) || refused;
        fed += count;
        xyz.clear();
        attr.clear();
        // Progress prints when the tens digit changes: with total 3,000,000 and batches of
        // 100,000, the third batch gives 10% and prints, and the fourth gives 13% and does not.
        const int percent = static_cast<int>(100 * fed / total);
        if (percent / 10 != reported / 10) {
            reported = percent;
            std::printf("Adding points: %lld of %lld (%d%%)\n", fed, total, percent);
            std::fflush(stdout);
        }
        return !refused;
    }

private:
    // Clamps to 0..255, so an intensity of 300 is stored as 255.
    static char Byte(int v) { return static_cast<char>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
    static constexpr size_t kBatch = 100000;

    long long total;
    long long fed = 0;
    int reported = 0;
    bool refused = false;
    std::vector<double> xyz;
    std::vector<char> attr;
};

// Height in metres at local (x, y). Buildings and trees also call it so that they stand on the
// ground.
double Terrain(double x, double y) {
    return 4.0 * std::sin(x / 60.0) * std::cos(y / 45.0) + 1.5 * std::sin(x / 17.0 + y / 23.0);
}

// Fixed seed: every run with the same point count builds the same scene.
std::mt19937& Random() {
    static std::mt19937 generator(20240509);
    return generator;
}

double Uniform(double low, double high) { return std::uniform_real_distribution<double>(low, high)(Random()); }

void AddTerrain(SceneWriter& out, long long count) {
    for (long long i = 0; i < count; ++i) {
        const double x = Uniform(0, kSide), y = Uniform(0, kSide);
        const double z = Terrain(x, y);
        // The road is a 10 m wide strip along x, centred on y = 320.
        const bool road = std::fabs(y - 320.0) < 5.0;
        // shade lies in 0.70..1.00, so the green runs from (49, 98, 38) to (70, 140, 55) and the
        // intensity from 111 to 129.
        const double shade = 0.85 + 0.15 * std::sin(x * 0.7) * std::cos(y * 0.9);
        const Rgb colour = road ? Rgb{95, 95, 100} : Rgb{int(70 * shade), int(140 * shade), int(55 * shade)};
        out.Add(x, y, z, colour, road ? 60 : int(120 + 60 * shade - 51), kClassGround);
    }
}

struct Building {
    double x, y, w, d, h;
};

void AddBuilding(SceneWriter& out, const Building& b, long long count) {
    // The base lies 0.5 m below the terrain at the building's centre, so the walls start slightly
    // below the ground there.
    const double base = Terrain(b.x + b.w / 2, b.y + b.d / 2) - 0.5;
    const double roofArea = b.w * b.d;
    const double wallArea = 2 * (b.w + b.d) * b.h;
    for (long long i = 0; i < count; ++i) {
        // Roof or wall is chosen in proportion to their areas, so both get the same density. For
        // {40, 40, 40, 25, 18} the roof is 1000 m² and the walls 2340 m², so about 30% of the
        // points land on the roof.
        if (Uniform(0, roofArea + wallArea) < roofArea) {
            out.Add(b.x + Uniform(0, b.w), b.y + Uniform(0, b.d), base + b.h, Rgb{150, 52, 40}, 170, kClassBuilding);
            continue;
        }
        // along walks the perimeter from (b.x, b.y). For that building, along = 50 passes the 40 m
        // south side and leaves 10 m up the east wall, at x = 80, y = 50.
        double along = Uniform(0, 2 * (b.w + b.d));
        double x, y;
        if (along < b.w) { x = b.x + along; y = b.y; }
        else if ((along -= b.w) < b.d) { x = b.x + b.w; y = b.y + along; }
        else if ((along -= b.d) < b.w) { x = b.x + along; y = b.y + b.d; }
        else { x = b.x; y = b.y + (along - b.w); }
        out.Add(x, y, base + Uniform(0, b.h), Rgb{205, 195, 172}, 200, kClassBuilding);
    }
}

void AddTree(SceneWriter& out, double x, double y, double height, long long count) {
    const double ground = Terrain(x, y);
    const double crown = height * 0.3;
    for (long long i = 0; i < count; ++i) {
        // One point in eight goes to the trunk, a 0.3 m circle from the ground up to the crown's
        // bottom; a tree with 9,000 points gets 1,125 trunk points.
        if (i % 8 == 0) {
            const double angle = Uniform(0, 6.2831853);
            out.Add(x + 0.3 * std::cos(angle), y + 0.3 * std::sin(angle), ground + Uniform(0, height - crown),
                    Rgb{100, 70, 40}, 90, kClassVegetation);
            continue;
        }
        // A point on the surface of the crown's sphere.
        const double u = Uniform(-1, 1), angle = Uniform(0, 6.2831853), ring = std::sqrt(1 - u * u);
        out.Add(x + crown * ring * std::cos(angle), y + crown * ring * std::sin(angle),
                ground + height - crown + crown * u, Rgb{40, 110, 35}, 110, kClassVegetation);
    }
}

// The path as the engine takes it; in the environment's character set when
// that decodes it, else byte by byte.
std::wstring WidePath(const std::string& path) {
    // "" takes the character set from the environment, and mbstowcs then uses it.
    std::setlocale(LC_CTYPE, "");
    // A multibyte string never decodes to more wide characters than it has bytes, so size + 1
    // holds the result and its terminator.
    std::vector<wchar_t> wide(path.size() + 1);
    const size_t length = std::mbstowcs(wide.data(), path.c_str(), wide.size());
    // mbstowcs returns (size_t)-1 on an invalid sequence; each byte then becomes one wide
    // character.
    if (length == static_cast<size_t>(-1)) return std::wstring(path.begin(), path.end());
    return std::wstring(wide.data(), length);
}

std::string DefaultOutput() {
    char path[PATH_MAX];
    // readlink does not terminate the text, so only length bytes are used; on failure "./x" makes
    // the folder ".".
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    std::string folder = length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string("./x");
    folder = folder.substr(0, folder.rfind('/'));
    const std::string demo = folder + "/../demo";
    // The result of mkdir is not checked; when the folder already exists the call fails and the
    // build goes on.
    mkdir(demo.c_str(), 0755);
    return demo + "/demo.ktr";
}

// Polls the builder every 20 ms. It returns true once getKTRProgress(2) has been non-zero and is 0
// again, or when it reads 0 while getKTRProgress(1) already counts points. It returns false only
// when neither happens within 60 s; once the build has started it waits without a limit.
bool WaitForBuild() {
    bool started = false;
    long long shown = -1;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const long long stage = getKTRProgress(2);
        const long long compiled = getKTRProgress(1);
        started = started || stage != 0;
        if (stage == 0 && (started || compiled > 0)) return true;
        if (!started && std::chrono::steady_clock::now() - start > std::chrono::seconds(60)) return false;
        // shown starts at -1, which divides to 0 just as 0 does, so nothing prints before 250,000
        // points; after that each new multiple prints once.
        if (compiled / 250000 != shown / 250000) {
            shown = compiled;
            std::printf("Indexing: %lld points placed\n", compiled);
            std::fflush(stdout);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
}  // namespace

int main(int argc, char** argv) {
    long long total = 3000000;
    std::string output;
    const ProgramArguments args(argc, argv, "[--points N] [output.ktr]");
    for (size_t i = 0; i < args.count(); ++i) {
        if (args.at(i) == "--points") {
            // Checked before integer so that its fallback is never taken; values outside 1,000 to
            // 10^12 are refused.
            if (i + 1 == args.count()) args.refuse("--points needs a value");
            total = args.integer(++i, total, 1000, 1000000000000LL);
        } else if (args.at(i)[0] != '-' && output.empty()) {
            output = args.at(i);
        } else {
            args.refuse("unexpected argument \"" + args.at(i) + "\"");
        }
    }
    if (output.empty()) output = DefaultOutput();

    // The box around the whole scene: 512000 to 512400 in x, 5400000 to 5400400 in y, and 92 to
    // 140 in z.
    const double bounds[6] = {kOriginX, kOriginY, kOriginZ + kLowest,
                              kOriginX + kSide, kOriginY + kSide, kOriginZ + kHighest};
    const std::wstring widePath = WidePath(output);
    std::printf("Building %s from %lld points\n", output.c_str(), total);
    if (!createKTR(widePath.c_str(), bounds, total, 0, 0.0f)) {
        std::fprintf(stderr, "cannot create %s\n", output.c_str());
        return 1;
    }

    SceneWriter scene(total);
    // With the default 3,000,000 points this gives 2,100,000 terrain points, 540,000 building
    // points (108,000 for each of the five) and 360,000 tree points (9,000 for each of the 40
    // trees).
    const long long terrain = total * 70 / 100;
    const long long buildingPoints = total * 18 / 100;
    const long long treePoints = total - terrain - buildingPoints;
    AddTerrain(scene, terrain);
    // Away from the middle of the scene, which the viewer centres on.
    const Building buildings[] = {{40, 40, 40, 25, 18}, {300, 60, 60, 35, 30}, {70, 250, 30, 30, 12},
                                  {260, 240, 45, 50, 24}, {160, 340, 70, 20, 10}};
    for (const Building& b : buildings) AddBuilding(scene, b, buildingPoints / 5);
    const int trees = 40;
    for (int t = 0; t < trees; ++t) {
        double x, y;
        do {
            x = Uniform(10, kSide - 10);
            y = Uniform(10, kSide - 10);
        } while (std::hypot(x - kSide / 2, y - kSide / 2) < 40.0);
        AddTree(scene, x, y, Uniform(8, 14), treePoints / trees);
    }
    // Sends the last partial batch and reports a refusal of any earlier batch.
    if (!scene.Flush()) {
        std::fprintf(stderr, "the builder refused points\n");
        return 1;
    }
    std::printf("Accepted points: %lld\n", getKTRProgress(0));

    indexKTR(0.0, 0.01, 0.0, 1.0);
    if (!WaitForBuild()) {
        std::fprintf(stderr, "the build did not start\n");
        return 1;
    }
    struct stat info;
    if (stat(output.c_str(), &info) != 0 || info.st_size <= 124) {
        std::fprintf(stderr, "no file was written at %s\n", output.c_str());
        return 1;
    }
    std::printf("Demo cloud written: %s (%lld bytes)\n", output.c_str(), static_cast<long long>(info.st_size));
    shutdownEngine();
    return 0;
}
