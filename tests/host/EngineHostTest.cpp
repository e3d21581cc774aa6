// Loads libFerroxEngine.so the way a host does and checks what it exposes.
#include <gtest/gtest.h>

#include <cxxabi.h>
#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "host/BlockPalette.h"

namespace {

int countThreads() {
    int n = 0;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return -1;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] != '.') ++n;
    }
    closedir(dir);
    return n;
}

// Runs fn and returns what it printed on standard output.
template <typename Fn>
std::string captureStdout(Fn fn) {
    testing::internal::CaptureStdout();
    fn();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

std::set<std::string> declaredInterface() {
    std::ifstream header(KTR_ENGINE_HEADER);
    std::stringstream text;
    text << header.rdbuf();
    // Declarations start a line: "FERROX_API <type> name(" or "FERROX_API extern <type> name;".
    const std::string src = text.str();
    const std::regex decl(R"((?:^|\n)FERROX_API\s+[^;(/#]*?\b([A-Za-z_][A-Za-z0-9_]*)\s*[(;\[])");
    std::set<std::string> names;
    for (std::sregex_iterator it(src.begin(), src.end(), decl), end; it != end; ++it) names.insert((*it)[1]);
    return names;
}

// The name a declaration of the header gives an exported symbol: the
// symbol itself for C linkage, the function's name for a C++ (mangled) one.
std::string declaredName(const std::string& symbol) {
    int status = 0;
    char* plain = abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status);
    if (status != 0 || plain == nullptr) return symbol;
    std::string name(plain);
    std::free(plain);
    return name.substr(0, name.find('('));
}

// Loads the library, initialises and shuts it down; returns what went
// wrong, empty when nothing did. Thread counts mean something only in a
// process that has not loaded the library before.
std::string loadInitialiseAndShutDown() {
    std::ostringstream wrong;
    const int before = countThreads();
    void* lib = dlopen(KTR_ENGINE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return std::string("dlopen: ") + dlerror();
    const int n = static_cast<int>(std::thread::hardware_concurrency() ? std::thread::hardware_concurrency() : 1);
    if (countThreads() - before != 6 * n + 3) {
        wrong << "threads started at load: " << countThreads() - before << ", not " << 6 * n + 3 << "\n";
    }

    auto initEngine = reinterpret_cast<int (*)()>(dlsym(lib, "initEngine"));
    auto shutdownEngine = reinterpret_cast<void (*)()>(dlsym(lib, "shutdownEngine"));
    if (initEngine == nullptr || shutdownEngine == nullptr) return "initEngine or shutdownEngine is not exported";
    if (initEngine() != 1 || initEngine() != 1) wrong << "initEngine did not answer 1 twice\n";

    const std::string lines = "Joining Processor\nJoining Disk\nJoining KTR\nJoining Cache\n";
    for (int round = 0; round < 2; ++round) {
        const std::string printed = captureStdout(shutdownEngine);
        if (printed != lines) wrong << "shutdownEngine printed \"" << printed << "\"\n";
    }
    // The four joined pools are gone; the rest wait for process exit.
    if (countThreads() - before != 6 * n + 3 - (3 * n + 1)) {
        wrong << "threads left after shutdown: " << countThreads() - before << ", not " << 3 * n + 2 << "\n";
    }
    return wrong.str();
}

// The other tests of this program load the library too, and it cannot be
// unloaded: the check runs in a fresh process (a death test in the
// threadsafe style runs this program again for this test alone).
TEST(EngineHost, LoadsInitialisesAndShutsDownAsAHostSeesIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::string wrong = loadInitialiseAndShutDown();
            std::fputs(wrong.c_str(), stderr);
            std::fflush(stderr);
            std::_Exit(wrong.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(EngineHost, ExportsOnlyTheCInterface) {
    const std::set<std::string> declared = declaredInterface();
    ASSERT_FALSE(declared.empty());
    const std::string cmd = std::string("nm -D --defined-only ") + KTR_ENGINE_LIBRARY;
    FILE* nm = popen(cmd.c_str(), "r");
    ASSERT_NE(nm, nullptr);
    std::set<std::string> exported;
    char line[4096];
    while (std::fgets(line, sizeof line, nm)) {
        std::istringstream fields(line);
        std::string addr, type, name;
        if (!(fields >> addr >> type >> name)) continue;
        exported.insert(declaredName(name));
    }
    pclose(nm);
    for (const auto& name : exported) {
        EXPECT_TRUE(declared.count(name)) << name << " is exported but not part of the C interface";
    }
    for (const auto& name : declared) {
        EXPECT_TRUE(exported.count(name)) << name << " is declared but not exported";
    }
}

// The list text is exported under its own name and is the very text that
// listNimbrelFiles hands out.
TEST(EngineHost, TheFileListTextIsExportedUnderItsName) {
    void* lib = dlopen(KTR_ENGINE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    const auto* files = static_cast<const std::wstring*>(dlsym(lib, "nimbrelFiles"));
    auto list = reinterpret_cast<const wchar_t* (*)()>(dlsym(lib, "listNimbrelFiles"));
    ASSERT_NE(files, nullptr);
    ASSERT_NE(list, nullptr);
    // Logged out: the empty text, and the global holds it.
    const wchar_t* text = list();
    EXPECT_EQ(text, files->c_str());
    EXPECT_EQ(*files, L"");
}

// Hosts bind the two header calls by their C++ names, with the parameter
// types in them; no plain C name exists for either.
TEST(EngineHost, HeaderCallsAreExportedUnderTheirCppNames) {
    void* lib = dlopen(KTR_ENGINE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    EXPECT_EQ(dlsym(lib, "getHeader"), nullptr);
    EXPECT_EQ(dlsym(lib, "setHeader"), nullptr);
    auto get = reinterpret_cast<void (*)(int, char*)>(dlsym(lib, "_Z9getHeaderiPc"));
    auto set = reinterpret_cast<void (*)(int, char*)>(dlsym(lib, "_Z9setHeaderiPc"));
    ASSERT_NE(get, nullptr);
    ASSERT_NE(set, nullptr);
    // No cloud is open: both calls leave the bytes alone.
    char bytes[124];
    for (char& b : bytes) b = 7;
    get(3, bytes);
    set(3, bytes);
    for (char b : bytes) EXPECT_EQ(b, 7);
}

// The schematic palette is exported data: ten entries of 20 bytes.
TEST(EngineHost, BlockPaletteIsExportedUnderItsName) {
    void* lib = dlopen(KTR_ENGINE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    const void* palette = dlsym(lib, "blockList");
    ASSERT_NE(palette, nullptr);
    BlockPalette::expectPalette(palette);
}

}  // namespace
