/*
 * Flat, non-recursive scans that bound JSON nesting and find where a value ends, plus the parse
 * entry that sends every parse through walk and its depth guard. withinDepth and valueEnd both
 * track whether they are inside a string, so brackets in strings never count. passValue moves a
 * picojson input past a value found by valueEnd alone, so that value is never parsed.
 */
#include "net/Json.h"

bool Json::withinDepth(const char* begin, const char* end) {
    int depth = 0;
    bool inString = false;
    for (const char* at = begin; at != end; ++at) {
        const char c = *at;
        if (inString) {
            if (c == '\\') {
                // A backslash skips the byte after it; a trailing backslash ends the scan as
                // within depth, and the parser then refuses the text.
                if (++at == end) break;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > MAX_DEPTH) return false;
        } else if ((c == '}' || c == ']') && depth > 0) {
            --depth;
        }
    }
    return true;
}

bool Json::parse(picojson::value& out, const char* begin, const char* end, const char** rest) {
    picojson::default_parse_context context(&out);
    return walk(context, begin, end, rest);
}

namespace {
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
}  // namespace

const char* Json::skipBlank(const char* begin, const char* end) {
    while (begin != end && isBlank(*begin)) ++begin;
    return begin;
}

const char* Json::valueEnd(const char* begin, const char* end, int* depth) {
    const char* at = skipBlank(begin, end);
    if (at == end || *at == ',' || *at == ']' || *at == '}' || *at == ':') return nullptr;
    int level = 0;
    int deepest = 0;
    bool inString = false;
    // A scalar ends at the first delimiter or blank, or at the end of the text.
    const bool scalar = *at != '"' && *at != '{' && *at != '[';
    for (; at != end; ++at) {
        const char c = *at;
        if (inString) {
            if (c == '\\') {
                if (++at == end) return nullptr;
            } else if (c == '"') {
                inString = false;
                // A top-level string ends at its closing quote; the break leaves at on that quote,
                // so at + 1 is returned.
                if (level == 0) break;
            }
        } else if (scalar) {
            if (c == ',' || c == ']' || c == '}' || isBlank(c)) {
                if (depth != nullptr) *depth = 0;
                return at;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++level > deepest) deepest = level;
        } else if (c == '}' || c == ']') {
            // A bracket of the other kind closes too: the value's end is
            // what is sought, its soundness is the parser's to judge.
            if (--level == 0) break;
        }
    }
    if (scalar) {
        if (depth != nullptr) *depth = 0;
        return end;
    }
    // An unclosed string, object or array yields null.
    if (at == end) return nullptr;
    if (depth != nullptr) *depth = deepest;
    return at + 1;
}

bool Json::passValue(picojson::input<const char*>& in, const char* end, int* depth) {
    const char* stop = valueEnd(in.cur(), end, depth);
    if (stop == nullptr) return false;
    in = picojson::input<const char*>(stop, end);
    return true;
}
