#include "net/FileListText.h"

#include <cmath>
#include <cstdint>

#include "core/Message.h"
#include "core/Utf8.h"
#include "net/ApiText.h"
#include "net/Json.h"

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

// Takes every kind of value and keeps none.
struct Skipping : Refusing {
    bool set_null() { return true; }
    bool set_bool(bool) { return true; }
    bool set_int64(int64_t) { return true; }
    bool set_number(double) { return true; }
    bool parse_string(Input& in) {
        picojson::null_parse_context::dummy_str nothing;
        return picojson::_parse_string(nothing, in);
    }
    bool parse_array_start() { return true; }
    bool parse_array_item(Input& in, size_t) { return Json::skip(in); }
    bool parse_object_start() { return true; }
    bool parse_object_item(Input& in, const std::string&) { return Json::skip(in); }
};

// One member of a listed object: a string or a number is kept as text (a
// number in decimal, as the request function writes "value"); any other
// kind only counts as a wrong type.
struct Field : Skipping {
    enum class Kind { Missing, String, Number, Other };
    Kind kind = Kind::Missing;
    std::string text;

    bool set_null() { return other(); }
    bool set_bool(bool) { return other(); }
    bool set_int64(int64_t v) {
        kind = Kind::Number;
        text = std::to_string(v);
        return true;
    }
    bool set_number(double v) {
        if (!std::isfinite(v)) return false;  // picojson holds no such number either
        kind = Kind::Number;
        text = picojson::value(v).to_str();
        return true;
    }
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
    bool isText() const { return kind == Kind::String || kind == Kind::Number; }
};

// One element of "Contents": an object, of which "Key", "LastModified" and
// "Size" are kept (the last of a repeated member, as a JSON object keeps it).
struct Entry : Refusing {
    Field key;
    Field modified;
    Field size;

    bool parse_object_start() { return true; }
    bool parse_object_item(Input& in, const std::string& name) {
        Field* slot = name == "Key" ? &key : name == "LastModified" ? &modified : name == "Size" ? &size : nullptr;
        if (slot == nullptr) return Json::skip(in);
        Field field;
        if (!picojson::_parse(field, in)) return false;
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

    void add(const Entry& entry) {
        ++entries;
        const std::string name = entry.key.kind == Field::Kind::String ? nameField(entry.key.text) : std::string();
        const char* why = refusal(entry, name);
        if (why == nullptr) {
            text += name + "," + entry.modified.text + "," + entry.size.text + ",";
            return;
        }
        if (++leftOut <= FileListText::MAX_LEFT_OUT_MESSAGES)
            printMessage("File left out of the list: " +
                         (name.empty() ? std::string("an object") : ApiText::escapedForMessage(name)) + " (" + why +
                         ")");
    }
};

// "Contents": an array of objects makes the records; a value of another
// kind makes no list.
struct Contents : Skipping {
    List& list;
    explicit Contents(List& list) : list(list) {}

    bool parse_array_start() {
        list.isArray = true;
        return true;
    }
    bool parse_array_item(Input& in, size_t) {
        Entry entry;
        if (!picojson::_parse(entry, in)) return false;
        list.add(entry);
        return true;
    }
};

// The reply: an object whose member "Contents" (the last one, when
// repeated) is the list.
struct Root : Refusing {
    List& list;
    explicit Root(List& list) : list(list) {}

    bool parse_object_start() { return true; }
    bool parse_object_item(Input& in, const std::string& name) {
        if (name != "Contents") return Json::skip(in);
        list.isArray = false;
        list.text.clear();
        list.entries = 0;
        Contents contents(list);
        return picojson::_parse(contents, in);
    }
};

}  // namespace

std::string FileListText::records(const std::string& listJson, long long* entries) {
    List list;
    Root root(list);
    const bool read = Json::walk(root, listJson.data(), listJson.data() + listJson.size());
    if (list.leftOut > MAX_LEFT_OUT_MESSAGES)
        printMessage(std::to_string(list.leftOut - MAX_LEFT_OUT_MESSAGES) + " more files left out of the list");
    const bool listed = read && list.isArray;
    if (entries != nullptr) *entries = listed ? list.entries : -1;
    if (!listed) return std::string();
    return std::move(list.text);
}
