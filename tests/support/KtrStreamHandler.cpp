/*
 * Serves a KTR file over HTTP for tests. The constructor reads the whole file and parses its
 * header fields and, for versions 17 and 18, its node table. The call operator answers ?info with
 * a JSON summary and ?tree with per-node flags and counts, or for version 90 the file's leading
 * bytes. It answers ?node=N with that node's points decoded into 17-byte float records, and
 * anything else with 404. The parsed data sits behind a shared pointer; after precomputeNodes,
 * node() returns the stored encodings instead of decoding again.
 */
#include "support/KtrStreamHandler.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {

constexpr size_t HEADER_BYTES = 124;

uint64_t le(const std::vector<unsigned char>& b, size_t at, int n) {
    // Every read is bounds-checked, so a truncated file throws instead of reading past its end.
    if (at + n > b.size()) throw std::runtime_error("KtrStreamHandler: read past the file");
    uint64_t v = 0;
    // Little-endian: the highest byte is shifted in first, so bytes 01 00 read with n 2 give 1.
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[at + i];
    return v;
}

double leDouble(const std::vector<unsigned char>& b, size_t at) {
    const uint64_t bits = le(b, at, 8);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

void putFloat(std::string& out, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
}

// Three floats and five attribute bytes make each record 17 bytes.
void putRecord(std::string& out, float x, float y, float z, const unsigned char attributes[5]) {
    putFloat(out, x);
    putFloat(out, y);
    putFloat(out, z);
    out.append(reinterpret_cast<const char*>(attributes), 5);
}

uint64_t everyThirdBit(uint64_t code, int start) {
    uint64_t v = 0;
    // Undoes the Morton interleave for one axis, where start 0, 1 and 2 pick x, y and z; code 5
    // gives x 1, y 0, z 1.
    for (int k = 0; k < 21; ++k) v |= ((code >> (3 * k + start)) & 1u) << k;
    return v;
}

}  // namespace

KtrStreamHandler::KtrStreamHandler(const std::string& path) {
    auto f = std::make_shared<File>();
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("KtrStreamHandler: cannot open " + path);
    f->bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const auto& b = f->bytes;
    // Header offsets: version at 4, node count at 8, points at 12, bounds from 20 to 67 and
    // reserved at 84.
    f->version = static_cast<int32_t>(le(b, 4, 4));
    const int32_t nodes = static_cast<int32_t>(le(b, 8, 4));
    f->points = static_cast<int64_t>(le(b, 12, 8));
    for (int i = 0; i < 6; ++i) f->bounds[i] = leDouble(b, 20 + 8 * i);
    f->reserved = le(b, 84, 8);
    // Any version other than 17, 18 or 90 throws here.
    if (f->version != 17 && f->version != 18 && f->version != 90)
        throw std::runtime_error("KtrStreamHandler: version " + std::to_string(f->version));
    // Version 90 has no table parsed, so nodes stays empty and nodeCount is 0.
    if (f->version != 90) {
        const size_t record = f->version == 18 ? 21 : 14;
        for (int32_t i = 0; i < nodes; ++i) {
            const size_t at = HEADER_BYTES + static_cast<size_t>(i) * record;
            Node n;
            n.flags = static_cast<unsigned char>(le(b, at, 1));
            if (f->version == 18) {
                n.dataLength = static_cast<unsigned>(le(b, at + 1, 4));
                n.cellSize = static_cast<double>(le(b, at + 5, 4)) / 10000.0;
                n.pointCount = static_cast<unsigned>(le(b, at + 9, 2));
                n.originalCount = static_cast<unsigned>(le(b, at + 11, 2));
                n.dataOffset = le(b, at + 13, 8);
            } else {
                n.bytesPerPoint = static_cast<unsigned>(le(b, at + 1, 1));
                n.pointCount = static_cast<unsigned>(le(b, at + 2, 2));
                // The version-17 record's field at offset 4 is not read; originalCount stays as
                // the Node default.
                n.dataOffset = le(b, at + 6, 8);
            }
            f->nodes.push_back(n);
        }
    }
    file = std::move(f);
}

void KtrStreamHandler::precomputeNodes() {
    std::vector<std::string> encoded;
    // node() runs while encodedNodes is still empty, so each node is freshly decoded here.
    for (long long i = 0; i < nodeCount(); ++i) encoded.push_back(node(i));
    file->encodedNodes = std::move(encoded);
}

long long KtrStreamHandler::nodeCount() const { return static_cast<long long>(file->nodes.size()); }

std::string KtrStreamHandler::info() const {
    char text[512];
    const double* bb = file->bounds;
    // For version 90 the node count is read from the header, since the table was never parsed.
    const long long nodes = file->version == 90 ? static_cast<int32_t>(le(file->bytes, 8, 4)) : nodeCount();
    std::snprintf(text, sizeof text,
                  "{\"BoundingBox\":[%.17g,%.17g,%.17g,%.17g,%.17g,%.17g],\"Nodes\":%lld,\"Version\":%d,"
                  "\"Points\":%lld,\"Reserved\":%llu}",
                  bb[0], bb[1], bb[2], bb[3], bb[4], bb[5], nodes, file->version, file->points, file->reserved);
    return text;
}

std::string KtrStreamHandler::tree() const {
    if (file->version == 90) {
        // reserved serves as the tree's length, capped at the file's size.
        const size_t n = file->reserved < file->bytes.size() ? file->reserved : file->bytes.size();
        return std::string(reinterpret_cast<const char*>(file->bytes.data()), n);
    }
    std::string out;
    for (const Node& n : file->nodes) {
        out.push_back(static_cast<char>(n.flags));
        // Three bytes per node: the flags, then the point count low byte first.
        out.push_back(static_cast<char>(n.pointCount & 0xFF));
        out.push_back(static_cast<char>((n.pointCount >> 8) & 0xFF));
    }
    return out;
}

std::string KtrStreamHandler::node(long long index) const {
    // An index out of range gives an empty body rather than an error.
    if (index < 0 || index >= nodeCount()) return std::string();
    if (!file->encodedNodes.empty()) return file->encodedNodes[static_cast<size_t>(index)];
    const Node& n = file->nodes[static_cast<size_t>(index)];
    return file->version == 18 ? mortonNode(n) : fixedPointNode(n);
}

// Big-endian fixed point in steps of 0.0001, decoded in single precision.
std::string KtrStreamHandler::fixedPointNode(const Node& n) const {
    // The coordinate width comes from the record size: 17 bytes give 4 per axis, 14 give 3.
    const unsigned width = (n.bytesPerPoint - 5) / 3;
    std::string out;
    for (unsigned p = 0; p < n.pointCount; ++p) {
        const size_t at = n.dataOffset + static_cast<size_t>(p) * n.bytesPerPoint;
        // Each record is checked against the file's end before it is read.
        if (at + n.bytesPerPoint > file->bytes.size()) throw std::runtime_error("KtrStreamHandler: node past file");
        float xyz[3];
        for (unsigned axis = 0; axis < 3; ++axis) {
            uint32_t v = 0;
            for (unsigned k = 0; k < width; ++k) v = (v << 8) | file->bytes[at + axis * width + k];
            // Big-endian steps of 0.0001: 15000 decodes to about 1.5f.
            xyz[axis] = static_cast<float>(v) * 0.0001f;
        }
        // The five attribute bytes after the coordinates are copied through unchanged.
        putRecord(out, xyz[0], xyz[1], xyz[2], &file->bytes[at + 3 * width]);
    }
    return out;
}

// LEB128 deltas of Morton codes, each followed by a 24-bit attribute word;
// deleted records are left out.
std::string KtrStreamHandler::mortonNode(const Node& n) const {
    const auto& b = file->bytes;
    // The declared stream must lie entirely within the file.
    const size_t end = n.dataOffset + n.dataLength;
    if (end > b.size()) throw std::runtime_error("KtrStreamHandler: node past file");
    std::string out;
    size_t at = n.dataOffset;
    uint64_t code = 0;
    // The loop runs over originalCount records, since deleted records still take their place in
    // the stream.
    for (unsigned r = 0; r < n.originalCount; ++r) {
        uint64_t delta = 0;
        for (int shift = 0;; shift += 7) {
            // A varint that runs past the stream's length throws instead of reading the next
            // node's bytes.
            if (at >= end) throw std::runtime_error("KtrStreamHandler: stream past its length");
            const unsigned char byte = b[at++];
            delta |= static_cast<uint64_t>(byte & 0x7F) << shift;
            if (!(byte & 0x80)) break;
        }
        // Each code is the running sum of the deltas read so far.
        code += delta;
        const uint32_t word = static_cast<uint32_t>(le(b, at, 3));
        at += 3;
        // A deleted record is skipped only after its delta has been added, so the codes after it
        // stay correct.
        if (word & 1u) continue;
        // Fields are widened back into the top bits, so the low bits come back as zeros: red 205
        // is stored as 25 and returns as 200.
        const unsigned char attributes[5] = {
            static_cast<unsigned char>(((word >> 10) & 31) << 3), static_cast<unsigned char>(((word >> 5) & 31) << 3),
            static_cast<unsigned char>(((word >> 1) & 15) << 4), static_cast<unsigned char>(((word >> 15) & 31) << 3),
            static_cast<unsigned char>((word >> 20) & 15)};
        // Each coordinate is the cell index along its axis times the node's cell size.
        putRecord(out, static_cast<float>(everyThirdBit(code, 0) * n.cellSize),
                  static_cast<float>(everyThirdBit(code, 1) * n.cellSize),
                  static_cast<float>(everyThirdBit(code, 2) * n.cellSize), attributes);
    }
    return out;
}

void KtrStreamHandler::operator()(const httplib::Request& request, httplib::Response& response) const {
    // Only the part of the target after '?' selects the answer; a target without one gives an
    // empty query.
    const size_t mark = request.target.find('?');
    const std::string query = mark == std::string::npos ? std::string() : request.target.substr(mark + 1);
    std::string body;
    if (query == "info") {
        body = info();
    } else if (query == "tree") {
        body = tree();
    } else if (query.rfind("node=", 0) == 0 && query.size() > 5 && query.size() < 16 &&
               query.find_first_not_of("0123456789", 5) == std::string::npos) {
        body = node(std::stoll(query.substr(5)));
    } else {
        // Unknown queries get status 404 with no content set.
        response.status = 404;
        return;
    }
    response.set_content(body, "application/octet-stream");
}
