#include "net/JsonMember.h"

#include <cstdint>

#include "net/Json.h"
#include "net/JsonNumber.h"

namespace {

using Input = picojson::input<const char*>;

// The top level: an object, where the text of the last member called name
// is found and checked (not kept). Every other member is passed over by
// its end alone, as the list passes over what it does not use: an escape
// JSON does not allow, or any nesting, in a member the caller never reads
// does not make the reply unusable. Any other top-level value is noted and
// skipped.
struct Locate : Json::Skipper {
    const std::string& name;
    const char* textEnd;
    bool isObject = false;
    bool tooDeep = false;
    const char* begin = nullptr;
    const char* end = nullptr;
    Locate(const std::string& name, const char* textEnd) : name(name), textEnd(textEnd) {}

    bool parse_object_start() {
        isObject = true;
        return true;
    }
    bool parse_object_item(Input& in, const std::string& key) {
        if (key != name) return Json::passValue(in, textEnd);
        const char* at = in.cur();
        int depth = 0;
        if (Json::valueEnd(at, textEnd, &depth) == nullptr) return false;
        tooDeep = depth > Json::MAX_DEPTH;
        // Within the depth bound, picojson may read it.
        if (tooDeep || !Json::skip(in)) return false;
        begin = at;
        end = in.cur();
        return true;
    }
};

// Where a string member is decoded to when it takes the buffer it is read
// from: the bytes written never overtake those read, as every escape is
// longer than what it stands for.
struct InPlace {
    char* at;
    size_t length = 0;
    void push_back(char c) { at[length++] = c; }
};

// The found member as text, when it is no number (numbers are read from
// their own text, JsonNumber). An array or object is named, not read; a
// string is decoded in place (when the text is the caller's to give up), or
// into room made for it at once, so that a member of a hundred megabytes is
// never copied while it grows.
struct Text {
    std::string& out;
    size_t room;
    std::string* own;  // the text read, when it may be written over; else null
    Text(std::string& out, size_t room, std::string* own) : out(out), room(room), own(own) {}

    bool set_null() { return put("null"); }
    bool set_bool(bool b) { return put(b ? "true" : "false"); }
    bool set_int64(int64_t) { return false; }
    bool set_number(double) { return false; }
    bool parse_string(Input& in) {
        if (own != nullptr) {
            InPlace decoded{&(*own)[0]};
            if (!picojson::_parse_string(decoded, in)) return false;
            own->resize(decoded.length);
            out.swap(*own);
            return true;
        }
        out.clear();
        out.reserve(room);
        return picojson::_parse_string(out, in);
    }
    bool parse_array_start() { return put("array") && false; }
    bool parse_array_item(Input&, size_t) { return false; }
    bool parse_array_stop(size_t) { return false; }
    bool parse_object_start() { return put("object") && false; }
    bool parse_object_item(Input&, const std::string&) { return false; }
    bool parse_object_stop() { return false; }

    bool put(const char* text) {
        out = text;
        return true;
    }
    bool put(std::string text) {
        out = std::move(text);
        return true;
    }
};

bool isNumberStart(char c) { return c == '-' || (c >= '0' && c <= '9'); }

JsonMember::Read read(const char* begin, const char* end, const std::string& name, std::string& out,
                      std::string* own, bool* isNumber) {
    out = "null";
    if (isNumber != nullptr) *isNumber = false;
    Locate locate(name, end);
    const char* first = Json::skipBlank(begin, end);
    // An object bounds the nesting of what it hands the parser itself; any
    // other text is scanned whole first.
    const bool object = first != end && *first == '{';
    if (!object && !Json::withinDepth(begin, end)) return JsonMember::Read::TooDeep;
    if (!(object ? Json::walkOwnNesting(locate, begin, end) : Json::walk(locate, begin, end)))
        return locate.tooDeep ? JsonMember::Read::TooDeep : JsonMember::Read::NotJson;
    if (!locate.isObject) return JsonMember::Read::NotObject;
    if (locate.begin == nullptr) return JsonMember::Read::Missing;
    const char* value = Json::skipBlank(locate.begin, locate.end);
    if (value != locate.end && isNumberStart(*value)) {
        out = JsonNumber::text(value, locate.end);
        if (isNumber != nullptr) *isNumber = true;
        return JsonMember::Read::Found;
    }
    // Already read once as sound JSON: an array or object stops the reading
    // at its first character, having named its kind.
    Text text(out, static_cast<size_t>(locate.end - locate.begin), own);
    Json::walk(text, locate.begin, locate.end);
    return JsonMember::Read::Found;
}

}  // namespace

JsonMember::Read JsonMember::text(const char* begin, const char* end, const std::string& name, std::string& out,
                                  bool* isNumber) {
    return read(begin, end, name, out, nullptr, isNumber);
}

JsonMember::Read JsonMember::take(std::string& json, const std::string& name, std::string& out) {
    const Read found = read(json.data(), json.data() + json.size(), name, out, &json, nullptr);
    std::string().swap(json);
    return found;
}
