#pragma once
// One member of a JSON object, read straight from the object's text: the
// rest of the text is scanned past without building any value of it, so
// that reading a reply costs its own bytes and the member's text, whatever
// else the reply holds (millions of empty arrays beside the member, or the
// member itself an array of millions of objects). The nesting guard of Json
// applies as to every parse of the engine.
//
// The member's text: a string unchanged, a number as JsonNumber::text
// writes it (one without a fraction as plain digits, saturated at the
// signed 64-bit limits; any other as the reply wrote it), "true" or
// "false", "array" or "object", and "null" for null and for a missing
// member. Of a repeated member the last counts, as in an object that
// picojson builds. Only that member is read strictly: the object's other
// members are passed over by their ends alone, so an escape JSON does not
// allow or nesting past Json::MAX_DEPTH costs a reply nothing there.

#include <string>

class JsonMember {
public:
    enum class Read {
        Found,      // out holds the member's text
        Missing,    // the object has no such member; out is "null"
        NotObject,  // JSON, but not an object
        NotJson,    // not JSON (the member, or the object's frame)
        TooDeep,    // the member, or a text that is no object, nests deeper than Json::MAX_DEPTH
    };

    // *isNumber (when given) tells whether the member is a number.
    static Read text(const char* begin, const char* end, const std::string& name, std::string& out,
                     bool* isNumber = nullptr);
    static Read text(const std::string& json, const std::string& name, std::string& out, bool* isNumber = nullptr) {
        return text(json.data(), json.data() + json.size(), name, out, isNumber);
    }
    // text, of a text the caller gives up (json is left empty): a string
    // member is decoded within json's own buffer, which then becomes out, so
    // a member of a hundred megabytes is never copied.
    static Read take(std::string& json, const std::string& name, std::string& out);
};
