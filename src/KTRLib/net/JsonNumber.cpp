#include "net/JsonNumber.h"

#include <limits>

#include "net/Json.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A number as its significant digits and where its decimal point stands
// among them: the value is 0.d1d2d3... x 10^point.
struct Decimal {
    bool negative = false;
    const char* digits = nullptr;  // no leading zero; the '.' is passed over
    const char* digitsEnd = nullptr;
    long long count = 0;  // significant digits, trailing zeros dropped
    long long point = 0;

    Decimal(const char* begin, const char* end) {
        const char* at = Json::skipBlank(begin, end);
        negative = at != end && *at == '-';
        if (negative) ++at;
        // The exponent is read first: it moves the point.
        const char* mantissaEnd = at;
        while (mantissaEnd != end && (isDigit(*mantissaEnd) || *mantissaEnd == '.')) ++mantissaEnd;
        const long long exponent = readExponent(mantissaEnd, end);
        // Past any place a whole part of 64 bits can reach, but far from the
        // limits of the count it is added to.
        constexpr long long FAR = 1LL << 40;
        bool beforePoint = true;
        long long integerDigits = 0;
        long long last = 0;  // significant digits up to the last non-zero one
        for (const char* p = at; p != mantissaEnd; ++p) {
            if (*p == '.') {
                beforePoint = false;
                continue;
            }
            if (digits == nullptr) {
                if (*p == '0') {
                    if (!beforePoint) --point;  // 0.001: the point stands before two zeros
                    continue;
                }
                digits = p;
            }
            digitsEnd = p + 1;
            ++count;
            if (*p != '0') last = count;
            if (beforePoint && integerDigits < FAR) ++integerDigits;
        }
        count = last;
        if (count == 0) {
            point = 0;
            return;
        }
        point += integerDigits;
        point = point < -FAR ? -FAR : point > FAR ? FAR : point;
        point += exponent;
    }

    static long long readExponent(const char* at, const char* end) {
        if (at == end || (*at != 'e' && *at != 'E')) return 0;
        ++at;
        const bool minus = at != end && *at == '-';
        if (at != end && (*at == '-' || *at == '+')) ++at;
        constexpr long long LIMIT = 1LL << 40;
        long long value = 0;
        for (; at != end && isDigit(*at); ++at)
            if (value < LIMIT) value = value * 10 + (*at - '0');
        return minus ? -value : value;
    }

    bool isZero() const { return count == 0; }
    bool hasFraction() const { return count > point; }
};

}  // namespace

long long JsonNumber::whole(const char* begin, const char* end) {
    const Decimal d(begin, end);
    constexpr long long MAX = std::numeric_limits<long long>::max();
    constexpr long long MIN = std::numeric_limits<long long>::min();
    if (d.isZero() || d.point <= 0) return 0;
    // 19 digits and more than 2^63 - 1 has are past the limit either way.
    if (d.point > 19) return d.negative ? MIN : MAX;
    unsigned long long value = 0;
    long long taken = 0;
    for (const char* p = d.digits; p != d.digitsEnd && taken < d.point; ++p) {
        if (*p == '.') continue;
        value = value * 10 + static_cast<unsigned long long>(*p - '0');
        ++taken;
    }
    for (; taken < d.point; ++taken) value *= 10;
    constexpr unsigned long long LIMIT = 9223372036854775808ULL;  // 2^63
    if (d.negative) return value >= LIMIT ? MIN : -static_cast<long long>(value);
    return value >= LIMIT ? MAX : static_cast<long long>(value);
}

std::string JsonNumber::text(const char* begin, const char* end) {
    const Decimal d(begin, end);
    if (!d.hasFraction()) return std::to_string(whole(begin, end));
    const char* first = Json::skipBlank(begin, end);
    const char* last = end;
    while (last != first && (last[-1] == ' ' || last[-1] == '\t' || last[-1] == '\r' || last[-1] == '\n')) --last;
    return std::string(first, last);
}
