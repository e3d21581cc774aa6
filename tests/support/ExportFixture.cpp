/*
 * Helpers for export tests: read whole files, split text into lines, run shell commands and probe
 * for a python module, a program or the installed node readers, and build version-17 fixture
 * clouds of one leaf node. ExportTest::exportAs exports the chosen cloud to a file under the
 * test's own folder. It widens each byte of the path into a wchar_t for the engine's call and
 * drops whatever the export prints. The probes all rest on runCommand's exit status, where 0 means
 * success.
 */
#include "support/ExportFixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "FerroxEngine.h"

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

int runCommand(const std::string& command, std::string* output) {
    // Appending 2>&1 sends standard error into the same pipe, so *output holds both streams in the
    // order the command wrote them; a failed popen returns -1 before anything is read.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    const int status = pclose(pipe);
    if (output) *output = text;
    // A command that did not exit normally, for example one killed by a signal, also gives -1, so
    // only a true exit status reaches the caller.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool pythonHas(const std::string& module) {
    // The module name goes inside the single quotes as is; the status is 0 only when the import
    // succeeds.
    return runCommand("/usr/bin/python3 -c 'import " + module + "'", nullptr) == 0;
}

bool haveProgram(const std::string& name) { return runCommand("command -v " + name, nullptr) == 0; }

std::string nodeReaders() {
    const std::string folder = std::string(KTR_TEST_SOURCE_DIR) + "/export/readers";
    // Both the node program and the prismarine-nbt package under the readers folder must be
    // present; if either is missing the result is empty.
    if (!haveProgram("node") || !fileExists(folder + "/node_modules/prismarine-nbt")) return "";
    return folder;
}

KtrFixtureWriter oneNodeCloud(const double box[6], const std::vector<KtrFixtureWriter::Point>& points) {
    KtrFixtureWriter w(17);
    // The box is copied in its given order, minimum corner then maximum, into the header's six
    // bounds.
    std::copy(box, box + 6, w.header().bounds);
    // Without CHILD_LOWER or CHILD_UPPER the node has no children, so this single node is a leaf.
    w.addNode(KtrFixtureWriter::SPLIT_X, points);
    return w;
}

KtrFixtureWriter oneNodeCloud(double size, const std::vector<KtrFixtureWriter::Point>& points) {
    const double box[6] = {0, 0, 0, size, size, size};
    return oneNodeCloud(box, points);
}

std::vector<KtrFixtureWriter::Point> repeated(const KtrFixtureWriter::Point& point, int n) {
    return std::vector<KtrFixtureWriter::Point>(size_t(n), point);
}

std::string ExportTest::exportAs(int format, const std::string& name, double voxelSize, double scale, bool grey,
                                 int cloudId) {
    const std::string path = folder.path(name);
    const std::wstring wide(path.begin(), path.end());
    // Capturing and then fetching the output keeps the export's printing out of the test log; the
    // captured text is thrown away.
    testing::internal::CaptureStdout();
    exportVoxelModel(cloudId, format, wide.c_str(), grey, voxelSize, scale);
    testing::internal::GetCapturedStdout();
    return path;
}

void addRepeated(std::vector<KtrFixtureWriter::Point>& points, const KtrFixtureWriter::Point& point, int n) {
    points.insert(points.end(), size_t(n), point);
}
