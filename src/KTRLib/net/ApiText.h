#pragma once
// Text of the cloud service's REST calls: how the engine writes query parts,
// and which texts from a reply may go back into a request or into a message.
// JSON bodies are written by picojson; reply members are read as text by
// JsonMember.

#include <string>

class ApiText {
public:
    // A text from a reply shown in a message: every byte outside printable
    // ASCII, and the backslash, as "\xHH", so a hostile name can neither
    // act on a terminal nor hide what it is.
    static std::string escapedForMessage(const std::string& text);
    // The storage prefix comes from the service's replies yet goes into
    // queries unencoded: its '/' stay, but every byte outside the unreserved
    // set is percent-encoded, so a reply can never add a query member.
    static std::string prefixForQuery(const std::string& prefix);
    // The leading signed decimal number of the text; 0 without digits.
    static long long leadingInteger(const std::string& text);
    // A bearer token the engine will send: not empty, visible ASCII only
    // (no space, no control byte).
    static bool isTokenText(const std::string& text);
    // Overwrites a secret (password, token, signed URL) before its memory
    // goes back to the allocator.
    static void wipe(std::string& secret);
};
