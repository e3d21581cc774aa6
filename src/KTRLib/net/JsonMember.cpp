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

// Where a string member is decoded to when it takes the buffer it is read
// from: the bytes written never overtake those read, as every escape is
// longer than what it stands for.
struct InPlace {
    char* at;
    size_t length = 0;
    void push_back(char c) { at[length++] = c; }
};

// The found member as text. An array or object is named, not read; a
// string is decoded in place (when the text is the caller's to give up), or
// into room made for it at once, so that a member of a hundred megabytes is
// never copied while it grows.
struct Text {
    std::string& out;
    size_t room;
    std::string* own;  // the text read, when it may be written over; else null
    bool beyondRange = false;
    Text(std::string& out, size_t room, std::string* own) : out(out), room(room), own(own) {}

    bool set_null() { return put("null"); }
    bool set_bool(bool b) { return put(b ? "true" : "false"); }
    bool set_int64(int64_t v) { return put(std::to_string(v)); }
    bool set_number(double v) {
        // picojson holds no such number either.
        beyondRange = !std::isfinite(v);
        return !beyondRange && put(Json::numberText(v));
    }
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

JsonMember::Read read(const char* begin, const char* end, const std::string& name, std::string& out,
                      std::string* own) {
    out = "null";
    if (!Json::withinDepth(begin, end)) return JsonMember::Read::TooDeep;
    Locate locate(name);
    if (!Json::walk(locate, begin, end)) return JsonMember::Read::NotJson;
    if (!locate.isObject) return JsonMember::Read::NotObject;
    if (locate.begin == nullptr) return JsonMember::Read::Missing;
    // Already read once as sound JSON: an array or object stops the reading
    // at its first character, having named its kind.
    Text text(out, static_cast<size_t>(locate.end - locate.begin), own);
    Json::walk(text, locate.begin, locate.end);
    if (text.beyondRange) {
        out = "null";
        return JsonMember::Read::NotJson;
    }
    return JsonMember::Read::Found;
}

}  // namespace

JsonMember::Read JsonMember::text(const char* begin, const char* end, const std::string& name, std::string& out) {
    return read(begin, end, name, out, nullptr);
}

JsonMember::Read JsonMember::take(std::string& json, const std::string& name, std::string& out) {
    const Read found = read(json.data(), json.data() + json.size(), name, out, &json);
    std::string().swap(json);
    return found;
}
