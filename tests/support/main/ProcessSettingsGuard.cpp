/*
 * Keeps a list of named read and restore functions, starting with the environment, the C locale
 * and the working folder. The runner's start events snapshot every read into suiteState or
 * testState. The end events compare fresh reads against that snapshot, then restore each changed
 * setting and report it as a failure.
 */
#include "ProcessSettingsGuard.h"

#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <map>
#include <sstream>

extern char** environ;

namespace {

std::map<std::string, std::string> parseEnvironment(const std::string& text) {
    std::map<std::string, std::string> variables;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        // Splits at the first '=' so that values may hold '='. Lines without one are skipped.
        if (eq != std::string::npos) variables[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return variables;
}

std::string workingFolder() {
    char buffer[4096];
    // A working folder longer than the buffer reads as an empty string.
    return getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string();
}

}  // namespace

std::string ProcessSettingsGuard::environmentText() {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const size_t eq = text.find('=');
        // A value with a line end would not survive the text form; no test
        // sets one, and such a variable is left out of the comparison.
        if (eq == std::string::npos || text.find('\n') != std::string::npos) continue;
        variables[text.substr(0, eq)] = text.substr(eq + 1);
    }
    std::string text;
    // The map sorts the names, so the same variables give the same text whatever their order in
    // environ.
    for (const auto& variable : variables) text += variable.first + "=" + variable.second + "\n";
    return text;
}

void ProcessSettingsGuard::restoreEnvironment(const std::string& text) {
    const std::map<std::string, std::string> wanted = parseEnvironment(text);
    // Names are read through environmentText, so a variable it leaves out is never unset here.
    for (const auto& variable : parseEnvironment(environmentText())) {
        if (!wanted.count(variable.first)) unsetenv(variable.first.c_str());
    }
    for (const auto& variable : wanted) setenv(variable.first.c_str(), variable.second.c_str(), 1);
}

ProcessSettingsGuard::ProcessSettingsGuard() {
    add({"environment", &ProcessSettingsGuard::environmentText, &ProcessSettingsGuard::restoreEnvironment});
    // setlocale with a null locale returns the current name, which can be passed back to restore
    // it.
    add({"C locale", [] { return std::string(std::setlocale(LC_ALL, nullptr)); },
         [](const std::string& locale) { std::setlocale(LC_ALL, locale.c_str()); }});
    add({"working folder", &workingFolder, [](const std::string& folder) {
             // A failed chdir ends the process rather than leaving later tests in another folder.
             if (chdir(folder.c_str()) != 0) std::abort();
         }});
}

void ProcessSettingsGuard::add(Setting setting) { settings.push_back(std::move(setting)); }

std::vector<std::string> ProcessSettingsGuard::readAll() const {
    std::vector<std::string> state;
    for (const Setting& setting : settings) state.push_back(setting.read());
    return state;
}

std::string ProcessSettingsGuard::restoreChanged(const std::vector<std::string>& before) const {
    std::string report;
    // Only indexes present in both are compared, so a setting added after the snapshot is not
    // checked until the next snapshot.
    for (size_t i = 0; i < settings.size() && i < before.size(); ++i) {
        const std::string now = settings[i].read();
        if (now == before[i]) continue;
        report += "left " + settings[i].name + " changed:\n  before: " + before[i] + "\n  after:  " + now + "\n";
        settings[i].restore(before[i]);
    }
    return report;
}

void ProcessSettingsGuard::OnTestEnd(const testing::TestInfo&) {
    const std::string report = restoreChanged(testState);
    // Still attributed to the test that just ended: the runner reports the
    // test's result after this listener has run.
    if (!report.empty()) ADD_FAILURE() << "The test did not restore process-wide settings:\n" << report;
}

void ProcessSettingsGuard::OnTestSuiteEnd(const testing::TestSuite& suite) {
    // Changes each test left were put back at that test's end, so this catches only changes made
    // outside the tests themselves.
    const std::string report = restoreChanged(suiteState);
    if (!report.empty()) {
        ADD_FAILURE() << "Test suite " << suite.name() << " did not restore process-wide settings:\n" << report;
    }
}
