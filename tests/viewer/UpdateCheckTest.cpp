// The start-up update check against the recording fake: the dialog only for
// a non-empty reply that differs from the version text, exactly the bytes
// getURLData reports, and a harmless printout of whatever the server sent.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "FakeEngine.h"
#include "UpdateCheck.h"

namespace {

constexpr const char* kVersion = "2024.5.9067.17932";
constexpr const char* kHost = "http://127.0.0.1:8080";

TEST(UpdateCheck, DialogOnlyForANonEmptyDifferentVersion) {
    const struct {
        std::string reply;
        bool dialog;
        std::string printed;  // without the line break
        std::string text;     // the update text: the reply without trailing white space
    } cases[] = {
        {kVersion, false, kVersion, kVersion},
        {"2024.6.1000.1", true, "2024.6.1000.1", "2024.6.1000.1"},
        // A version file's own line break is no part of the version.
        {std::string(kVersion) + "\n", false, kVersion, kVersion},
        {std::string(kVersion) + " \t\r\n", false, kVersion, kVersion},
        {"2024.6.1000.1\n", true, "2024.6.1000.1", "2024.6.1000.1"},
        {"", false, "", ""},  // no reply, or an empty body
        {"\r\n", false, "", ""},
        {"<h1>404 Not Found</h1>", true, "<h1>404 Not Found</h1>", "<h1>404 Not Found</h1>"},
        {"\x1b]0;owned\x07\x1b[2J9.9\r\xc3\xa9", true, "?]0;owned??[2J9.9???", "\x1b]0;owned\x07\x1b[2J9.9\r\xc3\xa9"},
    };
    for (const auto& c : cases) {
        fakeEngine = FakeEngine{};
        fakeEngine.urlData = c.reply;
        testing::internal::CaptureStdout();
        const UpdateCheck::Outcome outcome = UpdateCheck::Run(kHost, kVersion);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed + "\n") << c.printed;
        ASSERT_EQ(fakeEngine.urlFetches.size(), 1u);
        EXPECT_EQ(fakeEngine.urlFetches[0].first, kHost);
        EXPECT_EQ(fakeEngine.urlFetches[0].second, "/downloads/software.ver");
        // Exactly the reported bytes, not the junk the fake left after them.
        EXPECT_EQ(outcome.updateText, c.text);
        EXPECT_EQ(outcome.showDialog, c.dialog) << c.printed;
        if (c.dialog)
            EXPECT_EQ(outcome.dialogMessage, "New version now available!\n\n" + c.printed + "\n\n" + kHost);
    }
}

TEST(UpdateCheck, HostIsTheEnvironmentsSettingOrTheMakersSite) {
    const char* saved = std::getenv("FERROX_UPDATE_HOST");
    const std::string restore = saved != nullptr ? saved : "";
    setenv("FERROX_UPDATE_HOST", "http://127.0.0.1:9", 1);
    EXPECT_EQ(UpdateCheck::Host(), "http://127.0.0.1:9");
    setenv("FERROX_UPDATE_HOST", "", 1);
    EXPECT_EQ(UpdateCheck::Host(), UpdateCheck::kDefaultHost);
    unsetenv("FERROX_UPDATE_HOST");
    EXPECT_EQ(UpdateCheck::Host(), UpdateCheck::kDefaultHost);
    if (saved != nullptr) setenv("FERROX_UPDATE_HOST", restore.c_str(), 1);
}

}  // namespace
