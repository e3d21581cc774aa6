#include "UpdateCheck.h"

#include <cstdio>
#include <cstdlib>

#include "FerroxEngine.h"

namespace {
// getURLData writes at most FERROX_URL_DATA_MAX bytes.
constexpr int kReplyBufferSize = 112;
static_assert(kReplyBufferSize >= FERROX_URL_DATA_MAX, "the reply buffer must hold getURLData's maximum");
}  // namespace

std::string UpdateCheck::Host() {
    const char* host = std::getenv("FERROX_UPDATE_HOST");
    return host != nullptr && *host != '\0' ? std::string(host) : std::string(kDefaultHost);
}

std::string UpdateCheck::Harmless(const std::string& text) {
    std::string out(text);
    for (char& c : out) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E) c = '?';
    }
    return out;
}

UpdateCheck::Outcome UpdateCheck::Run(const std::string& host, const std::string& versionText) {
    char reply[kReplyBufferSize];
    const int n = getURLData(host.c_str(), kPath, reply);
    Outcome outcome;
    // Exactly the bytes the call reports: the buffer holds no terminator.
    if (n > 0) outcome.updateText.assign(reply, static_cast<size_t>(n < kReplyBufferSize ? n : kReplyBufferSize));
    // A version file usually ends in a line break, which is no part of the
    // version.
    outcome.updateText.erase(outcome.updateText.find_last_not_of(" \t\r\n\v\f") + 1);
    std::printf("%s\n", Harmless(outcome.updateText).c_str());
    std::fflush(stdout);
    // Otherwise exact: an error page is another version.
    outcome.showDialog = !outcome.updateText.empty() && outcome.updateText != versionText;
    if (outcome.showDialog)
        outcome.dialogMessage = "New version now available!\n\n" + Harmless(outcome.updateText) + "\n\n" + host;
    return outcome;
}
