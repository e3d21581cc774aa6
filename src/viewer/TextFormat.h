#pragma once
// Text conversions of the viewer: the GUI speaks UTF-8, the engine takes
// wide text of 32-bit characters, and counts are shown with the digit
// grouping of the user's locale.

#include <locale>
#include <string>

// n in decimal with the locale's digit grouping, then a line break.
std::string FormatWithCommas(long long n, const std::locale& locale);
// The same with the locale that the environment names; a locale that is not
// installed falls back to the plain C locale.
std::string FormatWithCommas(long long n);

// UTF-8 to UTF-32 (wchar_t is 32 bits here); a malformed sequence becomes
// U+FFFD, so a broken name still reaches the engine as some text.
std::wstring Utf8ToWide(const std::string& text);
// UTF-32 to UTF-8; a code point that UTF-8 cannot carry (a surrogate, a value
// above U+10FFFF) becomes U+FFFD.
std::string WideToUtf8(const std::wstring& text);
