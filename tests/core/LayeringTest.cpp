// The engine's folders are floors: a file includes headers of its own floor
// or lower ones, and only the C interface's floor includes the interface
// header itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

// A folder's index is its floor: format is lowest and capi is highest.
const std::vector<std::string> kFloors = {"format", "core",  "settings", "tree",   "load", "render",
                                          "net",    "builder", "edit",   "export", "capi"};

// Folders outside the list give -1.
int floorOf(const std::string& folder) {
    for (size_t i = 0; i < kFloors.size(); ++i) {
        if (kFloors[i] == folder) return static_cast<int>(i);
    }
    return -1;
}

TEST(Layering, NoFileIncludesAHigherFloor) {
    // The macro comes from the build; the sources sit beside the test folder.
    const std::filesystem::path root = std::filesystem::path(KTR_TEST_SOURCE_DIR) / ".." / "src" / "KTRLib";
    const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const std::filesystem::path relative = std::filesystem::relative(entry.path(), root);
        // Skips files with only one path part, that is files directly in the root, which belong to
        // no floor.
        if (relative.begin() == relative.end() || std::next(relative.begin()) == relative.end()) continue;
        const int floor = floorOf(relative.begin()->string());
        // Files in folders outside the list are not checked.
        if (floor < 0) continue;
        ++files;
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            std::smatch m;
            if (!std::regex_search(line, m, include)) continue;
            const std::string target = m[1];
            // The C interface header is included by bare name, so it is caught before the folder
            // split.
            if (target == "FerroxEngine.h") {
                EXPECT_EQ(kFloors[floor], "capi") << relative << " includes the C interface";
                continue;
            }
            const size_t slash = target.find('/');
            // A quoted include with no folder prefix gives no floor and is skipped.
            if (slash == std::string::npos) continue;
            const int included = floorOf(target.substr(0, slash));
            EXPECT_LE(included, floor) << relative << " includes " << target << " from a higher floor";
        }
    }
    // Shows that the walk found files, so a wrong root fails instead of passing empty.
    EXPECT_GT(files, 0);
}

}  // namespace
