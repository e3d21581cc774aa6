/*
 * Helpers that shape reply text for messages and queries, check bearer tokens and overwrite
 * secrets in place.
 */
#include "net/ApiText.h"

#include <cstdlib>

#include "net/UrlText.h"

std::string ApiText::escapedForMessage(const std::string& text) {
    static const char HEX[] = "0123456789abcdef";
    std::string out;
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // Escaping the backslash as well means a literal "\x" in a name cannot pass for an escape;
        // a tab becomes "\x09".
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out.push_back(ch);
        } else {
            out += "\\x";
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 15]);
        }
    }
    return out;
}

std::string ApiText::prefixForQuery(const std::string& prefix) {
    std::string out;
    size_t start = 0;
    for (;;) {
        const size_t slash = prefix.find('/', start);
        // Each segment between slashes is encoded on its own, so "a b/c" becomes the encoded "a
        // b", then "/", then "c", and a trailing slash stays.
        out += UrlText::percentEncode(prefix.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) return out;
        out.push_back('/');
        start = slash + 1;
    }
}

long long ApiText::leadingInteger(const std::string& text) {
    // Saturates at the 64-bit limits.
    return std::strtoll(text.c_str(), nullptr, 10);
}

bool ApiText::isTokenText(const std::string& text) {
    if (text.empty()) return false;
    for (unsigned char c : text)
        if (c <= 0x20 || c >= 0x7F) return false;
    return true;
}

// The string keeps its length, and every byte becomes zero.
void ApiText::wipe(std::string& secret) { secret.assign(secret.size(), '\0'); }
