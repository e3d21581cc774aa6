#include "net/JsonMember.h"

#include <cmath>
#include <cstdint>

#include "net/Json.h"

namespace {

using Input = picojson::input<const char*>;

// The top level: an object, where the text of the last member called name
// is found (not read). Any other top-level value is noted and skipped.
struct Locate : Json::Skipper {
    const std::string& name;
    bool isObject = false;
    const char* begin = nullptr;
    const char* end = nullptr;
    explicit Locate(const std::string& name) : name(name) {}

    bool parse_object_start() {
        isObject = true;
        return true;
    }
    bool parse_object_item(Input& in, const std::string& key) {
        if (key != name) return Json::skip(in);
        const char* at = in.cur();
        if (!Json::skip(in)) return false;
        begin = at;
        end = in.cur();
        return true;
    }
};

// The found member as text. An array or object is named, not read; a
// string is read into room made for it at once, so that a member of a
// hundred megabytes is never copied while it grows.
struct Text {
    std::string& out;
    size_t room;
    Text(std::string& out, size_t room) : out(out), room(room) {}

    bool set_null() { return put("null"); }
    bool set_bool(bool b) { return put(b ? "true" : "false"); }
    bool set_int64(int64_t v) { return put(std::to_string(v)); }
    bool set_number(double v) {
        if (!std::isfinite(v)) return false;  // picojson holds no such number either
        return put(picojson::value(v).to_str());
    }
    bool parse_string(Input& in) {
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

}  // namespace

JsonMember::Read JsonMember::text(const char* begin, const char* end, const std::string& name, std::string& out) {
    out = "null";
    if (!Json::withinDepth(begin, end)) return Read::TooDeep;
    Locate locate(name);
    if (!Json::walk(locate, begin, end)) return Read::NotJson;
    if (!locate.isObject) return Read::NotObject;
    if (locate.begin == nullptr) return Read::Missing;
    // Already read once as sound JSON: an array or object stops the reading
    // at its first character, having named its kind.
    Text text(out, static_cast<size_t>(locate.end - locate.begin));
    Json::walk(text, locate.begin, locate.end);
    return Read::Found;
}
