/*
 * Formats counts through a stream imbued with a locale, and converts between UTF-8 and 32-bit wide
 * text by hand, one code point at a time. Decoding checks the lead byte, the continuation bytes,
 * the overlong and range limits and the surrogate gap, and turns whatever fails into U+FFFD.
 * Encoding replaces the values that UTF-8 cannot carry.
 */
#include "TextFormat.h"

#include <sstream>
#include <stdexcept>

std::string FormatWithCommas(long long n, const std::locale& locale) {
    std::ostringstream out;
    out.imbue(locale);
    // The grouping comes from the locale's numpunct facet. The C locale has no grouping and gives
    // 1234567, while a locale that groups by threes with commas gives 1,234,567; both are followed
    // by the line break.
    out << n << '\n';
    return out.str();
}

std::string FormatWithCommas(long long n) {
    std::locale locale = std::locale::classic();
    try {
        locale = std::locale("");
    } catch (const std::runtime_error&) {
        // LANG or LC_* names a locale that this machine does not have.
    }
    return FormatWithCommas(n, locale);
}

namespace {
constexpr wchar_t kReplacement = 0xFFFD;

// Length of the sequence that lead byte c starts and the bits it carries.
int SequenceLength(unsigned char c, char32_t& bits) {
    if (c < 0x80) { bits = c; return 1; }
    if ((c & 0xE0) == 0xC0) { bits = c & 0x1F; return 2; }
    if ((c & 0xF0) == 0xE0) { bits = c & 0x0F; return 3; }
    if ((c & 0xF8) == 0xF0) { bits = c & 0x07; return 4; }
    return 0;
}

bool IsValid(char32_t code, int length) {
    // Lengths 0 and 1 never need a floor. For the others, the smallest value each length may carry
    // makes overlong forms fail: C0 80 decodes to 0 with length 2, which is below 0x80.
    static const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    return code >= smallest[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
}
}  // namespace

std::wstring Utf8ToWide(const std::string& text) {
    std::wstring wide;
    size_t i = 0;
    while (i < text.size()) {
        char32_t code = 0;
        const int length = SequenceLength(static_cast<unsigned char>(text[i]), code);
        // The length is checked before any continuation byte is read, so a sequence cut short by
        // the end of the text never reads past it.
        bool ok = length > 0 && i + length <= text.size();
        for (int k = 1; ok && k < length; ++k) {
            const unsigned char c = static_cast<unsigned char>(text[i + k]);
            ok = (c & 0xC0) == 0x80;
            code = (code << 6) | (c & 0x3F);
        }
        if (ok && IsValid(code, length)) {
            wide.push_back(static_cast<wchar_t>(code));
            i += length;
        } else {
            wide.push_back(kReplacement);
            // Each failure costs one byte. "A" followed by E2 82 at the end gives A, U+FFFD,
            // U+FFFD: E2 is cut short, and 82 is a lone continuation byte.
            i += 1;
        }
    }
    return wide;
}

std::string WideToUtf8(const std::wstring& text) {
    std::string out;
    for (wchar_t w : text) {
        char32_t c = static_cast<char32_t>(w);
        // A negative wchar_t converts to a value above 0x10FFFF and is replaced as well.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            // For example, U+20AC becomes E2, then 82 from bits 6 to 11, then AC from the low six
            // bits.
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}
