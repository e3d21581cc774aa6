#pragma once
// Wide (UTF-32 on this platform) text to UTF-8, for the operating system's
// path calls and for printing: standard output is only ever written narrow.

#include <string>

// Code points that UTF-8 cannot carry (surrogates, values above U+10FFFF)
// become U+FFFD, so a hostile name can never produce malformed output.
std::string toUtf8(const std::wstring& text);

// UTF-8 (as a server sends it) to wide text. False, with out left empty,
// when the bytes are not well-formed UTF-8 (overlong forms, surrogates and
// values above U+10FFFF included): such text is refused, never repaired.
bool fromUtf8(const std::string& text, std::wstring& out);
