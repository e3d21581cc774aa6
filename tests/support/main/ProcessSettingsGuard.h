#pragma once
// Every test must leave the process as it found it: a test program runs all
// of its tests in one process, in any order (--gtest_shuffle), and a setting
// one test leaves behind changes what the next one sees.
//
// The guard is a listener of the test runner. Before each test (and each
// test suite) it reads every registered process-wide setting; after it, it
// reads them again. A setting that differs fails that test with its name and
// both values, and is put back, so that one leak fails one test and not
// every test after it.
//
// Settings are registered before the tests run (the test program's main);
// the runner calls the listener on its own thread only.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

class ProcessSettingsGuard : public testing::EmptyTestEventListener {
public:
    struct Setting {
        std::string name;
        // The setting's state as text; equal texts mean equal settings.
        std::function<std::string()> read;
        // Puts back the state that read returned earlier.
        std::function<void(const std::string&)> restore;
    };

    // The guard knows the environment, the C locale and the working folder
    // from the start; a test program adds what else its code keeps.
    ProcessSettingsGuard();
    void add(Setting setting);

    void OnTestSuiteStart(const testing::TestSuite&) override { suiteState = readAll(); }
    void OnTestSuiteEnd(const testing::TestSuite& suite) override;
    void OnTestStart(const testing::TestInfo&) override { testState = readAll(); }
    void OnTestEnd(const testing::TestInfo& test) override;

    // The environment as one text, a "NAME=value" line per variable in
    // sorted order, and the inverse that sets exactly those variables.
    static std::string environmentText();
    static void restoreEnvironment(const std::string& text);

private:
    std::vector<std::string> readAll() const;
    // Reports and restores every setting that is not as it was; returns the
    // report, empty when nothing changed.
    std::string restoreChanged(const std::vector<std::string>& before) const;

    std::vector<Setting> settings;
    std::vector<std::string> suiteState;
    std::vector<std::string> testState;
};
