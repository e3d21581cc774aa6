#pragma once
// The start-up question to the maker's web server: is there a newer viewer?
// The version text at "/downloads/software.ver" is fetched through the
// engine's getURLData and compared, byte for byte once trailing white space
// is cut, with the viewer's own.
//
// The maker's web address is a setting: FERROX_UPDATE_HOST when the
// environment sets it (a test points it at a loopback server), else the
// maker's site; it is an origin, "https://host" or "http://host:port".
//
// Threads: GUI thread, during the window's construction, before the engine
// is initialised; the fetch blocks it for at most getURLData's deadline.

#include <string>

class UpdateCheck {
public:
    static constexpr const char* kPath = "/downloads/software.ver";
    static constexpr const char* kDefaultHost = "https://www.dranel.com";

    struct Outcome {
        std::string updateText;  // the reply's bytes, without trailing white space
        bool showDialog = false;
        std::string dialogMessage;
    };

    static std::string Host();
    // Fetches, prints the update text (made harmless) and a line break on
    // standard output, and decides on the dialog.
    static Outcome Run(const std::string& host, const std::string& versionText);
    // The text with every byte outside printable ASCII shown as '?': a reply
    // is outside input, and a terminal or a label must not act on it.
    static std::string Harmless(const std::string& text);
};
