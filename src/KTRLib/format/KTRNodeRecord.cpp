/*
 * Reads, writes and checks node-table records in three layouts: 21 bytes when the version is
 * VERSION_MORTON, 14 bytes for any other version, and the 3-byte streamed record. read and write
 * use the same field order for each version, so a record written back from what read returned has
 * the same length. check uses storedSize to make sure the record's point data lies after the node
 * table and inside the file.
 */
#include "format/KTRNodeRecord.h"

#include <cmath>

#include "format/KTRHeader.h"

int KTRNodeRecord::recordLength(int version) {
    // Any version other than VERSION_MORTON gets the 14-byte length, which matches the else
    // branches of read and write.
    return version == KTRHeader::VERSION_MORTON ? V18_LENGTH : V17_LENGTH;
}

KTRNodeRecord KTRNodeRecord::read(const unsigned char* record, int version) {
    KTRNodeRecord r;
    r.flags = record[0];
    if (version == KTRHeader::VERSION_MORTON) {
        r.dataLength = KTRHeader::getInt(record, 1);
        // The field holds the cell size times 10000, so 1234 reads back as 0.1234, and cellField
        // turns that back into 1234.
        r.filter = KTRHeader::getInt(record, 5) / 10000.0;
        r.pointCount = KTRHeader::getShort(record, 9);
        r.originalPointCount = KTRHeader::getShort(record, 11);
        r.dataOffset = KTRHeader::getLong(record, 13);
    } else {
        r.bytesPerPoint = record[1];
        r.pointCount = KTRHeader::getShort(record, 2);
        r.originalPointCount = KTRHeader::getShort(record, 4);
        r.dataOffset = KTRHeader::getLong(record, 6);
    }
    return r;
}

KTRNodeRecord KTRNodeRecord::readStreamed(const unsigned char* record) {
    KTRNodeRecord r;
    r.flags = record[0];
    r.pointCount = KTRHeader::getShort(record, 1);
    // A streamed record has no separate original count, so it is set equal to the live count,
    // which keeps pointCount ≤ originalPointCount.
    r.originalPointCount = r.pointCount;
    return r;
}

uint32_t KTRNodeRecord::cellField(double filter) {
    double scaled = std::round(filter * 10000.0);
    // Negative values, zero and NaN all fail this test and store 0. For example, 0.00004 scales to
    // 0.4 and rounds to 0, while 0.00005 rounds to 1.
    if (!(scaled > 0.0)) return 0;
    // Values past the 32-bit range are held at the maximum instead of wrapping around.
    if (scaled >= 4294967295.0) return 4294967295u;
    return static_cast<uint32_t>(scaled);
}

void KTRNodeRecord::write(std::vector<unsigned char>& out, int version) const {
    out.push_back(flags);
    if (version == KTRHeader::VERSION_MORTON) {
        KTRHeader::putInt(out, dataLength);
        KTRHeader::putInt(out, cellField(filter));
    } else {
        out.push_back(bytesPerPoint);
    }
    // Both layouts end with the two counts and the offset in the same order; only the fields
    // before them differ.
    KTRHeader::putShort(out, pointCount);
    KTRHeader::putShort(out, originalPointCount);
    KTRHeader::putLong(out, dataOffset);
}

int KTRNodeRecord::splitAxis() const {
    // The X bit wins when several split bits are set, and a record with no split bit at all means
    // z.
    if (flags & SPLIT_X) return 0;
    if (flags & SPLIT_Y) return 1;
    return 2;
}

uint64_t KTRNodeRecord::diskSize(int version) const {
    if (version == KTRHeader::VERSION_MORTON) return dataLength;
    // For example, 1000 live points of 17 bytes give 17000 bytes.
    return uint64_t(pointCount) * bytesPerPoint;
}

uint64_t KTRNodeRecord::storedSize(int version) const {
    if (version == KTRHeader::VERSION_MORTON) return dataLength;
    return uint64_t(originalPointCount) * bytesPerPoint;
}

const char* KTRNodeRecord::check(int version, uint64_t tableEnd, uint64_t fileSize) const {
    // The bytes-per-point rule applies only outside version 18, whose records have no such field.
    if (version != KTRHeader::VERSION_MORTON && bytesPerPoint != 11 && bytesPerPoint != 14 &&
        bytesPerPoint != 17)
        return "bytes per point record is not 11, 14 or 17";
    if (pointCount > originalPointCount) return "point count above the original point count";
    // Every version-18 record holds at least one delta byte and its 3-byte
    // attribute word.
    if (version == KTRHeader::VERSION_MORTON && uint64_t(originalPointCount) * 4 > dataLength)
        return "point stream too short for its point count";
    uint64_t size = storedSize(version);
    if (size == 0) return nullptr;  // nothing is ever read at the offset
    // Point data never overlaps the header or the node table, so an edit of
    // the points can never rewrite them.
    if (dataOffset < tableEnd || dataOffset > fileSize || size > fileSize - dataOffset)
        return "point data outside the file";
    return nullptr;
}
