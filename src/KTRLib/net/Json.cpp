#include "net/Json.h"

bool Json::withinDepth(const char* begin, const char* end) {
    int depth = 0;
    bool inString = false;
    for (const char* at = begin; at != end; ++at) {
        const char c = *at;
        if (inString) {
            if (c == '\\') {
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
