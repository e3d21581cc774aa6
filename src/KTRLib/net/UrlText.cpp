/*
 * Byte-level helpers for URL text: finding and masking control bytes, two percent-encodings of
 * different strictness, and syntax checks for host and port strings. Every function walks the
 * string once as unsigned bytes, so bytes at or above 0x80 compare as 128 to 255, never as
 * negative values.
 */
#include "net/UrlText.h"

namespace {

const char HEX[] = "0123456789ABCDEF";

void appendEscaped(std::string& out, unsigned char c) {
    out.push_back('%');
    // The high nibble comes first, then the low one: a space (0x20) becomes "%20" and byte 0xE9
    // becomes "%E9".
    out.push_back(HEX[c >> 4]);
    out.push_back(HEX[c & 15]);
}

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace

bool UrlText::hasControlBytes(const std::string& text) {
    for (unsigned char c : text)
        if (isControl(c)) return true;
    return false;
}

std::string UrlText::encodePath(const std::string& path) {
    std::string out;
    out.reserve(path.size());
    for (unsigned char c : path) {
        // Only spaces and bytes from 0x80 up are escaped, so '%', '?', '#' and '/' pass through
        // unchanged; the two UTF-8 bytes of 'é' become "%C3%A9".
        if (c == ' ' || c >= 0x80) {
            appendEscaped(out, c);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

std::string UrlText::percentEncode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            appendEscaped(out, c);
        }
    }
    return out;
}

std::string UrlText::printable(const std::string& text) {
    std::string out(text);
    for (char& c : out)
        if (isControl(static_cast<unsigned char>(c))) c = '?';
    return out;
}

bool UrlText::isHostText(const std::string& text) {
    if (text.empty()) return false;
    for (unsigned char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool UrlText::isPortText(const std::string& text) {
    // Allowing at most five digits keeps value below 100000, well inside int. Leading zeros are
    // accepted, so "00080" gives 80, while "0" and "65536" fail the range check.
    if (text.empty() || text.size() > 5) return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= 65535;
}
