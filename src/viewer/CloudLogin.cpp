#include "CloudLogin.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "FerroxEngine.h"
#include "TextFormat.h"

namespace {
constexpr char kExtension[] = ".KTR";
constexpr size_t kExtensionLength = sizeof kExtension - 1;

// Whether piece holds ".KTR", in any case, at at.
bool ExtensionAt(const std::string& piece, size_t at) {
    for (size_t i = 0; i < kExtensionLength; ++i)
        if (std::toupper(static_cast<unsigned char>(piece[at + i])) != kExtension[i]) return false;
    return true;
}

// The length of the piece's name, or 0 when it is no KTR file: the name
// runs to the piece's first "," (the engine lists no name holding one, so
// a date or size that happens to end in ".ktr" is never part of it) and
// must end in ".KTR", in any case.
size_t NameLength(const std::string& piece) {
    const size_t end = std::min(piece.find(','), piece.size());
    if (end < kExtensionLength || !ExtensionAt(piece, end - kExtensionLength)) return 0;
    return end;
}
}  // namespace

bool CloudLogin::Start(const std::string& user, const std::string& password) {
    if (isPending()) return false;
    pending = std::async(std::launch::async, [user = Utf8ToWide(user), password = Utf8ToWide(password)] {
        Outcome outcome;
        outcome.code = loginNimbrel(user.c_str(), password.c_str(), kProduct);
        if (outcome.code != 0) return outcome;
        // The engine's text lives until the next list call: copied at once.
        const wchar_t* list = listNimbrelFiles();
        outcome.names = ParseFileList(WideToUtf8(std::wstring(list == nullptr ? L"" : list)));
        return outcome;
    });
    return true;
}

std::optional<CloudLogin::Outcome> CloudLogin::Finish() {
    if (!isPending() || pending.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return std::nullopt;
    return pending.get();
}

std::optional<CloudLogin::Outcome> CloudLogin::Wait() {
    if (isPending()) pending.wait();
    return Finish();
}

std::vector<std::string> CloudLogin::ParseFileList(const std::string& text) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t slash = text.find('/', start);
        const std::string piece = text.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (const size_t length = NameLength(piece)) names.push_back(piece.substr(0, length));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return names;
}
