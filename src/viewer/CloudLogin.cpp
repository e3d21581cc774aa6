#include "CloudLogin.h"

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

// The length of the piece's name through its ".KTR" ending, or 0. The last
// ending that a "," (or the piece's end) follows wins: a name may hold
// ".ktr," itself, the date and size fields never do.
size_t NameLength(const std::string& piece) {
    if (piece.size() < kExtensionLength) return 0;
    for (size_t at = piece.size() - kExtensionLength + 1; at-- > 0;) {
        const size_t end = at + kExtensionLength;
        if ((end == piece.size() || piece[end] == ',') && ExtensionAt(piece, at)) return end;
    }
    return 0;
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
