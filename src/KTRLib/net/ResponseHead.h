#pragma once
// The status line and headers of one reply, as HttpClient collects them
// before any body byte is kept. Header names are compared without regard to
// case; values are kept as sent, without surrounding blanks.

#include <string>
#include <utility>
#include <vector>

class ResponseHead {
public:
    // A byte range of a 206 reply: bytes first to last of a resource of
    // total bytes (total -1 when the server sends "*").
    struct ContentRange {
        long long first = -1;
        long long last = -1;
        long long total = -1;
    };

    // Starts a new head from a status line ("HTTP/1.1 206 Partial Content");
    // false when the line is not one.
    bool startStatusLine(const std::string& line);
    // Adds a "Name: value" line; lines without a colon are ignored.
    void addHeaderLine(const std::string& line);

    long getStatus() const { return status; }
    // The first value of the header, or empty.
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
    // Content-Length as a number; -1 when absent or not a plain decimal.
    long long contentLength() const;
    // Content-Range "bytes first-last/total"; false when absent or malformed.
    bool contentRange(ContentRange& range) const;
    // False for any Content-Encoding but identity and any Transfer-Encoding
    // but chunked: the engine decodes nothing, so such a body is not the
    // bytes it asked for.
    bool isPlainBody() const;
    // False when the reply states more than one body length (two
    // Content-Length headers, or one list, whose values differ): which one
    // frames the body is a guess, and a guess lets a server or a proxy
    // between hide one reply inside another.
    bool hasOneLength() const;

private:
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
};
