#pragma once
// Checks and encodings of the text that goes into a request line. A control
// byte (below 0x20, or 0x7F) in a URL could end the request line early or
// add a header of the sender's choosing, so such a URL is refused (by
// Endpoint); text that a host supplies for a query is percent-encoded
// instead.

#include <string>

class UrlText {
public:
    // True when the text holds a byte below 0x20 or 0x7F.
    static bool hasControlBytes(const std::string& text);
    // The path of a URL as it is sent: every space and every non-ASCII byte
    // percent-encoded, everything else as it is.
    static std::string encodePath(const std::string& path);
    // RFC 3986 percent-encoding of a query value: letters, digits and
    // "-._~" as they are, every other byte as "%" and two upper-case
    // hexadecimal digits.
    static std::string percentEncode(const std::string& text);
    // The text with every control byte shown as '?', for messages.
    static std::string printable(const std::string& text);
    // A host name or IPv4 address as Endpoint takes it: letters, digits,
    // '.', '-' and '_' only.
    static bool isHostText(const std::string& text);
    // A decimal port from 1 to 65535.
    static bool isPortText(const std::string& text);
};
