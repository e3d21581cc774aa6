#pragma once
// The file list text of the cloud service's list reply: one record
// "/name,LastModified,Size," per listed object, in the service's order.
//
// The reply's "value" may be a hundred megabytes of JSON holding millions of
// objects. It is read as the parser meets it, one object at a time, so the
// memory the list costs follows the records it makes, not what the reply
// holds: no value tree of the whole reply is ever built.
//
// The text is read by hosts that cut it at each '/' and at the commas, so a
// record goes into it only when it reads back as what the service said: a
// key that is a string, a date and a size that are strings or numbers, all
// UTF-8 without control characters, no ',' in the name, no ',' or '/' in the
// date, and a size of decimal digits only (a number as its whole part, one
// past the 64-bit range as its limit). Any other element of the list (one
// that is not an object, nests too deep or holds an escape JSON does not
// allow) is left out with a message; the rest of the account is listed.

#include <string>

class FileListText {
public:
    // Messages of left-out objects printed for one list; the rest are
    // counted in one closing line.
    static constexpr long long MAX_LEFT_OUT_MESSAGES = 20;

    // The records, as UTF-8, of the list reply's "value" text; empty when
    // it is not a JSON object with an array "Contents". *entries (when
    // given) becomes the number of elements of "Contents", kept or left
    // out, or -1 when the text holds no such array; *unreadable (when given)
    // then becomes why, else empty.
    static std::string records(const std::string& listJson, long long* entries = nullptr,
                               std::string* unreadable = nullptr);
};
