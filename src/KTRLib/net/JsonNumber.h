#pragma once
// A JSON number read from its own text, never through a double: a double
// rounds (1e-5 would come back as 1.0000000000000001e-05, whose leading
// digit is 1) and overflows (1e309, or a whole number of 10,000 digits, is
// no double at all), while the text holds the number exactly.
//
// The text is one picojson accepted as a number: an optional '-', digits,
// an optional '.' and digits, an optional exponent. Leading and trailing
// blanks are passed over.

#include <string>

class JsonNumber {
public:
    // The number's whole part (its fraction cut off, toward zero),
    // saturated at the signed 64-bit limits: 1e-5 and -0.5 read 0, 2.5e3
    // reads 2500, 1e309 the largest value and -1e309 the smallest.
    static long long whole(const char* begin, const char* end);
    static long long whole(const std::string& text) { return whole(text.data(), text.data() + text.size()); }

    // The number as the engine writes it: one with no fraction as plain
    // digits (with its whole part's saturation), any other as it was
    // written, so that it reads back as the same number.
    static std::string text(const char* begin, const char* end);
};
