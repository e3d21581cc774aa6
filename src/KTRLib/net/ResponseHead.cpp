/*
 * Parses a reply head line by line: a status line clears the headers and takes its three-digit
 * code, and each later line is kept as a lower-cased, trimmed name with a trimmed value, in
 * arrival order, which every getter then scans.
 */
#include "net/ResponseHead.h"

#include <cctype>
#include <limits>

namespace {

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Trims blanks and tabs at the front, but also CR and LF at the end, so a line still holding its
// line ending matches.
std::string trim(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r' ||
                           text[end - 1] == '\n'))
        --end;
    return text.substr(begin, end - begin);
}

// A non-negative decimal of at most 18 digits (no sign, no blanks), so that
// it always fits a long long; -1 otherwise.
long long decimal(const std::string& text, size_t begin, size_t end) {
    // 18 digits stay below 10^18, under the long long maximum of about 9.2 * 10^18.
    if (begin >= end || end - begin > 18) return -1;
    long long value = 0;
    for (size_t i = begin; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

bool ResponseHead::startStatusLine(const std::string& line) {
    if (line.compare(0, 5, "HTTP/") != 0) return false;
    headers.clear();
    status = 0;
    const size_t space = line.find(' ');
    // With no space, or fewer than three characters after it, the status stays 0, yet the line
    // still starts a head.
    if (space == std::string::npos || space + 4 > line.size()) return true;
    // Only the three characters after the first space count: "HTTP/1.1 206 Partial" gives 206; a
    // non-digit among them gives 0.
    const long long code = decimal(line, space + 1, space + 4);
    status = code < 0 ? 0 : static_cast<long>(code);
    return true;
}

void ResponseHead::addHeaderLine(const std::string& line) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return;
    headers.emplace_back(lower(trim(line.substr(0, colon))), trim(line.substr(colon + 1)));
}

std::string ResponseHead::header(const std::string& name) const {
    const std::string key = lower(name);
    for (const auto& h : headers)
        if (h.first == key) return h.second;
    return std::string();
}

bool ResponseHead::hasHeader(const std::string& name) const {
    const std::string key = lower(name);
    for (const auto& h : headers)
        if (h.first == key) return true;
    return false;
}

long long ResponseHead::contentLength() const {
    if (!hasHeader("Content-Length")) return -1;
    const std::string value = header("Content-Length");
    return decimal(value, 0, value.size());
}

bool ResponseHead::contentRange(ContentRange& range) const {
    const std::string value = header("Content-Range");
    if (lower(value.substr(0, 6)) != "bytes ") return false;
    const size_t dash = value.find('-', 6);
    const size_t slash = value.find('/', 6);
    if (dash == std::string::npos || slash == std::string::npos || dash > slash) return false;
    ContentRange parsed;
    parsed.first = decimal(value, 6, dash);
    parsed.last = decimal(value, dash + 1, slash);
    if (parsed.first < 0 || parsed.last < parsed.first) return false;
    if (value.compare(slash + 1, std::string::npos, "*") != 0) {
        parsed.total = decimal(value, slash + 1, value.size());
        // The total must exceed last, so "bytes 0-99/99" is refused; a malformed total reads -1
        // and fails here too.
        if (parsed.total <= parsed.last) return false;
    }
    range = parsed;
    return true;
}

bool ResponseHead::isPlainBody() const {
    for (const auto& h : headers) {
        const std::string value = lower(h.second);
        if (h.first == "content-encoding" && !value.empty() && value != "identity") return false;
        // Transfer-Encoding passes only as exactly chunked: "gzip, chunked" is refused.
        if (h.first == "transfer-encoding" && value != "chunked") return false;
    }
    return true;
}

bool ResponseHead::hasOneLength() const {
    std::string first;
    for (const auto& h : headers) {
        if (h.first != "content-length") continue;
        size_t start = 0;
        for (;;) {
            const size_t comma = h.second.find(',', start);
            // Each header is split at commas: "5, 5" passes, while "5, 6" or a second header of 6
            // fails.
            const std::string value = trim(h.second.substr(start, comma == std::string::npos ? comma : comma - start));
            if (first.empty()) first = value;
            if (value != first) return false;
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    return true;
}
