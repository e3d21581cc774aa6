#include "net/FileListText.h"

#include <cstdint>

#include "core/Message.h"
#include "core/Utf8.h"
#include "net/ApiText.h"
#include "net/Json.h"
#include "net/JsonNumber.h"

namespace {

using Input = picojson::input<const char*>;

// A parse context is handed each value as picojson meets it (the members
// below are what picojson calls). This one refuses every kind of value; a
// context states what it takes by hiding the members it accepts.
struct Refusing {
    bool set_null() { return false; }
    bool set_bool(bool) { return false; }
    bool set_int64(int64_t) { return false; }
    bool set_number(double) { return false; }
    bool parse_string(Input&) { return false; }
    bool parse_array_start() { return false; }
    bool parse_array_item(Input&, size_t) { return false; }
    bool parse_array_stop(size_t) { return true; }
    bool parse_object_start() { return false; }
    bool parse_object_item(Input&, const std::string&) { return false; }
    bool parse_object_stop() { return true; }
};

// One member of a listed object: a string or a number is kept as text (a
// number read from its own text by Entry, never through a double); any
// other kind only counts as a wrong type.
struct Field : Json::Skipper {
    enum class Kind { Missing, String, Number, Other };
    Kind kind = Kind::Missing;
    std::string text;

    bool set_null() { return other(); }
    bool set_bool(bool) { return other(); }
    bool set_int64(int64_t) { return number(); }
    bool set_number(double) { return number(); }  // 1e309 too: its text is read, not the double
    bool parse_string(Input& in) {
        kind = Kind::String;
        return picojson::_parse_string(text, in);
    }
    bool parse_array_start() { return other(); }
    bool parse_object_start() { return other(); }

    bool other() {
        kind = Kind::Other;
        return true;
    }
    bool number() {
        kind = Kind::Number;
        return true;
    }
    bool isText() const { return kind == Kind::String || kind == Kind::Number; }
};

// One element of "Contents": an object, of which "Key", "LastModified" and
// "Size" are kept (the last of a repeated member, as a JSON object keeps it).
// A number is written from its own text: a size, a whole number of bytes,
// as its whole part (digits, saturated at the 64-bit limit); a date as the
// engine writes any number (JsonNumber::text).
struct Entry : Refusing {
    Field key;
    Field modified;
    Field size;

    bool parse_object_start() { return true; }
    bool parse_object_item(Input& in, const std::string& name) {
        Field* slot = name == "Key" ? &key : name == "LastModified" ? &modified : name == "Size" ? &size : nullptr;
        if (slot == nullptr) return Json::skip(in);
        Field field;
        const char* begin = in.cur();
        if (!picojson::_parse(field, in)) return false;
        if (field.kind == Field::Kind::Number)
            field.text = slot == &size ? std::to_string(JsonNumber::whole(begin, in.cur()))
                                       : JsonNumber::text(begin, in.cur());
        *slot = std::move(field);
        return true;
    }
};

// The name field of a listed key: from its last '/' on. Keys under a user's
// prefix always have one after the first character; any other key still
// gives a field that begins with '/', so every record keeps three fields.
std::string nameField(const std::string& key) {
    const size_t slash = key.rfind('/');
    if (slash != std::string::npos && slash > 0) return key.substr(slash);
    return key.compare(0, 1, "/") == 0 ? key : "/" + key;
}

// Whether a field of a list record can be shown: UTF-8 without a control
// character (C0, DEL or C1). A NUL would cut the host's text there and hide
// every later file; an ESC or BEL would act on whatever shows the name.
bool showable(const std::string& field) {
    std::wstring wide;
    if (!fromUtf8(field, wide)) return false;
    for (const wchar_t c : wide)
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    return true;
}

bool isDecimal(const std::string& text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Why an object cannot be a record, or null when it can.
const char* refusal(const Entry& entry, const std::string& name) {
    if (entry.key.kind != Field::Kind::String) return "no key";
    if (!entry.modified.isText() || !entry.size.isText()) return "a field of the wrong type";
    if (!showable(name) || !showable(entry.modified.text) || !showable(entry.size.text))
        return "control characters or not UTF-8";
    // Read back, a ',' in the name or date, or a '/' in the date, would
    // move the fields of this record or start another one.
    if (name.find(',') != std::string::npos || entry.modified.text.find_first_of(",/") != std::string::npos)
        return "a separator in its name or date";
    if (!isDecimal(entry.size.text)) return "a size that is not a number";
    return nullptr;
}

// The records so far and what was left out.
struct List {
    bool isArray = false;
    std::string text;
    long long entries = 0;
    long long leftOut = 0;

    // One element of "Contents", [begin, end) of the text, nesting depth
    // deep. An element that cannot be read (not an object, too deep, an
    // escape JSON does not allow) is left out like any refused one.
    void read(const char* begin, const char* end, int depth) {
        ++entries;
        begin = Json::skipBlank(begin, end);
        if (begin == end || *begin != '{') return leaveOut("", "not an object");
        if (depth > Json::MAX_DEPTH) return leaveOut("", "nested too deep");
        Entry entry;
        const char* rest = nullptr;
        if (!Json::walk(entry, begin, end, &rest) || rest != end) return leaveOut("", "not valid JSON");
        add(entry);
    }

    void add(const Entry& entry) {
        const std::string name = entry.key.kind == Field::Kind::String ? nameField(entry.key.text) : std::string();
        const char* why = refusal(entry, name);
        if (why == nullptr) {
            text += name + "," + entry.modified.text + "," + entry.size.text + ",";
            return;
        }
        leaveOut(name, why);
    }

    void leaveOut(const std::string& name, const char* why) {
        if (++leftOut <= FileListText::MAX_LEFT_OUT_MESSAGES)
            printMessage("File left out of the list: " +
                         (name.empty() ? std::string("an object") : ApiText::escapedForMessage(name)) + " (" + why +
                         ")");
    }
};

// "Contents", an array: each element is found by its end first and read on
// its own, so that one that cannot be read costs itself alone.
struct Contents : Refusing {
    List& list;
    const char* textEnd;
    Contents(List& list, const char* textEnd) : list(list), textEnd(textEnd) {}

    bool parse_array_start() {
        list.isArray = true;
        return true;
    }
    bool parse_array_item(Input& in, size_t) {
        const char* start = in.cur();
        int depth = 0;
        if (!Json::passValue(in, textEnd, &depth)) return false;
        list.read(start, in.cur(), depth);
        return true;
    }
};

// The reply: an object whose member "Contents" (the last one, when
// repeated) is the list. Every other member, and a "Contents" that is no
// array, is passed over unread.
struct Root : Refusing {
    List& list;
    const char* textEnd;
    Root(List& list, const char* textEnd) : list(list), textEnd(textEnd) {}

    bool parse_object_start() { return true; }
    bool parse_object_item(Input& in, const std::string& name) {
        if (name == "Contents") {
            list.isArray = false;
            list.text.clear();
            list.entries = 0;
            const char* at = Json::skipBlank(in.cur(), textEnd);
            if (at != textEnd && *at == '[') {
                Contents contents(list, textEnd);
                return picojson::_parse(contents, in);
            }
        }
        return Json::passValue(in, textEnd);
    }
};

}  // namespace

std::string FileListText::records(const std::string& listJson, long long* entries, std::string* unreadable) {
    const char* begin = listJson.data();
    const char* end = begin + listJson.size();
    List list;
    Root root(list, end);
    // Root and Contents hand picojson only the elements, each once its
    // depth is known to be within bounds.
    const bool read = Json::walkOwnNesting(root, begin, end);
    if (list.leftOut > MAX_LEFT_OUT_MESSAGES)
        printMessage(std::to_string(list.leftOut - MAX_LEFT_OUT_MESSAGES) + " more files left out of the list");
    const bool listed = read && list.isArray;
    if (entries != nullptr) *entries = listed ? list.entries : -1;
    if (unreadable != nullptr) {
        const char* first = Json::skipBlank(begin, end);
        *unreadable = listed             ? ""
                      : first == end     ? "empty"
                      : *first != '{'    ? "not a JSON object"
                      : !read            ? "not JSON"
                                         : "no array \"Contents\"";
    }
    if (!listed) return std::string();
    return std::move(list.text);
}
