#pragma once
// JSON as the engine reads it: picojson with integers kept as 64-bit
// integers (a point count of five billion must survive a JSON reply whole),
// behind one guard against deep nesting. Every engine source that handles
// JSON includes this header, never <picojson.h> directly: the define changes
// picojson's value layout, so all users must agree on it.
//
// picojson parses nested values recursively, one stack frame group per
// level, and Debian's picojson counts only arrays toward its own depth
// limit: a reply of 100,000 nested objects (600 KB, well inside any reply
// cap) would overflow the stack of whatever thread reads it. So no text
// reaches picojson's parser until a flat scan has found its nesting within
// MAX_DEPTH; every parse of the engine goes through parse, walk or
// walkOwnNesting below.

#if defined(picojson_h) && !defined(PICOJSON_USE_INT64)
#error "picojson.h was included without PICOJSON_USE_INT64; include net/Json.h instead"
#endif
#ifndef PICOJSON_USE_INT64
#define PICOJSON_USE_INT64
#endif
#include <picojson.h>

#include <cstdint>
#include <exception>
#include <string>

class Json {
public:
    // The service's replies nest four levels at most (envelope, list,
    // entry, an entry's own object); a streamed cloud's info two.
    static constexpr int MAX_DEPTH = 32;

    // Whether the objects and arrays of [begin, end) nest at most MAX_DEPTH
    // deep. Braces and brackets inside strings (escapes included) are not
    // nesting. Only a scan: text that passes may still not be JSON.
    static bool withinDepth(const char* begin, const char* end);

    // Parses the JSON value at the start of [begin, end) into out; *rest
    // (when given) is where the value ended, text after it is not read.
    // False (out then unspecified) for text that is not JSON, nests past
    // MAX_DEPTH or holds a number beyond the double range.
    static bool parse(picojson::value& out, const char* begin, const char* end, const char** rest = nullptr);
    static bool parse(picojson::value& out, const std::string& text) {
        return parse(out, text.data(), text.data() + text.size());
    }

    // A parse context that takes every value and keeps none: what a reader
    // walks past. picojson's own null context would do, but it loses a
    // level of its depth count at every empty object and refuses whatever
    // follows a hundred of them; nesting is bounded by withinDepth before
    // any walk instead.
    struct Skipper {
        bool set_null() { return true; }
        bool set_bool(bool) { return true; }
        bool set_int64(int64_t) { return true; }
        bool set_number(double) { return true; }
        template <typename Iter>
        bool parse_string(picojson::input<Iter>& in) {
            picojson::null_parse_context::dummy_str nothing;
            return picojson::_parse_string(nothing, in);
        }
        bool parse_array_start() { return true; }
        template <typename Iter>
        bool parse_array_item(picojson::input<Iter>& in, size_t) {
            return picojson::_parse(*this, in);
        }
        bool parse_array_stop(size_t) { return true; }
        bool parse_object_start() { return true; }
        template <typename Iter>
        bool parse_object_item(picojson::input<Iter>& in, const std::string&) {
            return picojson::_parse(*this, in);
        }
        bool parse_object_stop() { return true; }
    };
    // Reads past one value of any kind inside a walk.
    template <typename Iter>
    static bool skip(picojson::input<Iter>& in) {
        Skipper skipping;
        return picojson::_parse(skipping, in);
    }

    // Where the value that starts at begin (after any blank) ends, found
    // without reading it: a string runs to its closing quote, an object or
    // array to the bracket that closes it, any other value to the next ',',
    // ']', '}' or blank. Escapes are passed over, not decoded, so one that
    // JSON does not allow (a lone surrogate) does not hide where the value
    // ends. *depth (when given) becomes how deep the value nests. Null when
    // the text ends first or no value starts there. Not recursive: any
    // nesting is safe to scan.
    static const char* valueEnd(const char* begin, const char* end, int* depth = nullptr);
    // The first byte of [begin, end) that is not a JSON blank, or end.
    static const char* skipBlank(const char* begin, const char* end);

    // Moves a parser's input past the value that starts there, found by
    // valueEnd alone, so that the value is never read (an escape JSON does
    // not allow, or any nesting, costs nothing); *depth as for valueEnd.
    // False when no value ends before end.
    static bool passValue(picojson::input<const char*>& in, const char* end, int* depth = nullptr);

    // Reads the text with a picojson parse context instead of building
    // values: the context is handed every value as the parser meets it, so
    // a reader can keep what it needs of a large text and drop the rest.
    // Same refusals as parse.
    template <class Context>
    static bool walk(Context& context, const char* begin, const char* end, const char** rest = nullptr) {
        return withinDepth(begin, end) && walkOwnNesting(context, begin, end, rest);
    }
    // walk without the nesting scan of the whole text, for a context that
    // bounds the nesting itself: it hands picojson no value of its own
    // levels whose depth valueEnd has not found within MAX_DEPTH, and reads
    // past every other with valueEnd. One value nested too deep then costs
    // itself alone, not the whole text.
    template <class Context>
    static bool walkOwnNesting(Context& context, const char* begin, const char* end, const char** rest = nullptr) {
        try {
            // Not picojson's own entry point: on a failure that one copies
            // the rest of the text up to a line end into its message, which
            // for a reply of one line is the whole reply once more.
            picojson::input<const char*> in(begin, end);
            const bool read = picojson::_parse(context, in);
            if (rest != nullptr) *rest = in.cur();
            return read;
        } catch (const std::exception&) {
            return false;  // picojson throws for a number beyond the double range
        }
    }
};
