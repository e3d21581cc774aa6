#pragma once
// Ranged reads of files on the cloud service's content server: one process-
// wide pool of keep-alive HTTPS clients, one per hardware thread, shared by
// every cloud file, so that at most that many reads are in flight and the
// load jobs of all clouds reuse the same connections.
//
// A read is sent only to the content server (ServiceEndpoints::content()),
// and only when that address is https: signed URLs never go out in clear. A
// URL that does not name the content server's scheme, host and port and a
// path under its base path, or that holds a control byte, a blank or a
// non-ASCII byte, is refused with no request. The URL is a signed one and
// never appears in a message.
//
// A reply counts only when it is exactly the bytes asked for: a 206 whose
// Content-Range names the range asked for and whose body is that long, or a
// 200 (a server that ignores Range) for a read at offset 0, cut to the size.
// The status and range are judged from the head, before any byte reaches
// the destination, so an error page never becomes node data. A read is
// tried up to three times, one try after the other; a try whose transfer
// broke off (time-out, lost connection) after some bytes of an accepted
// reply leaves them in place, and the next try asks only for the rest, as
// long as the file is still the same (its size and validator). The tries
// share one deadline, sized by the range (RequestLimits::node, or
// RequestLimits::sized for a node table). A stop of every request
// (RequestStop) that begins during a read ends it: no further try is sent.
//
// Threads: any thread may read; the pool pointer is guarded by its own
// mutex, never held across a request. reset drops the pool: reads in flight
// keep the old pool (and their connections) until they end, and the next
// read builds a new one.

#include <cstddef>
#include <string>

#include "net/RequestLimits.h"

class RangedReadPool {
public:
    static constexpr int TRIES = 3;

    // What a read learned of the file besides its bytes.
    struct Seen {
        // The file's whole size as the reply named it, or -1.
        long long total = -1;
        // The reply's ETag, else its Last-Modified; empty when it had none.
        // A file stored again under the same name gets another one.
        std::string validator;
        // Why the last try failed: the client library's error ("Timeout was
        // reached (28)") or the refusal of the reply; empty after success.
        std::string error;
    };

    // Reads bytes [offset, offset + size) of the file at url into
    // destination. False for size below 1, a refused URL or a range that
    // three tries did not deliver; each failed try prints the range asked
    // for, "Gone Wrong" and the status when one came, one line each.
    static bool readData(const std::string& url, char* destination, long long offset, int size,
                         Seen* seen = nullptr);
    // readData of the first size bytes, a file's node table: a body of that
    // size may pause longer than a node's before it counts as stalled
    // (RequestLimits::sized).
    static bool readTable(const std::string& url, char* destination, int size, Seen* seen = nullptr);
    // Whether url may be sent to the content server.
    static bool isContentUrl(const std::string& url);
    // Whether the content server's address is https (else nothing is sent).
    static bool contentIsHttps();
    // Drops the pool without a request.
    static void reset();
    // The most reads in flight at once.
    static size_t capacity();

private:
    static bool read(const std::string& url, char* destination, long long offset, int size,
                     const RequestLimits& limits, Seen* seen);
};
