#pragma once
// The 124-byte header that opens every KTR file and KXM voxel model.
//
// The header keeps its own serialised copy so that hosts get back exactly the
// bytes they or the file gave, unused fields included. It also carries the
// little-endian put/get helpers shared by the node-table reader and writers.
//
// Threads: any host thread may read an open cloud's header (getHeader and
// the field getters) while another replaces it (setHeader), and engine jobs
// read it too. One mutex per header guards every field, the changed flag and
// the serialisation buffer, so that a reader sees the old header or the new
// one whole. It is the last lock ever taken: held only inside these members,
// which take no other lock and call nothing that does, so it may be taken
// under the processing mutex, the engine lock or a node mutex, and no lock is
// ever taken while it is held.

#include <cstdint>
#include <mutex>
#include <vector>

class KTRHeader {
public:
    static constexpr int HEADER_LENGTH = 124;
    // The only versions a reader accepts: the two point layouts and KXM.
    static constexpr int VERSION_FIXED_POINT = 17;
    static constexpr int VERSION_MORTON = 18;
    static constexpr int VERSION_VOXEL_MODEL = 90;

    KTRHeader();
    virtual ~KTRHeader() = default;
    KTRHeader(const KTRHeader&) = delete;
    KTRHeader& operator=(const KTRHeader&) = delete;

    // Serialises the fields into the buffer in file order.
    void writeHeader();
    // writeHeader, then copies the 124 bytes to out (the caller provides them).
    void getHeaderData(char* out);
    // Copies 124 bytes from in and parses them; does not raise the changed flag.
    void setHeaderData(const char* in);
    // Parses the buffer into the fields.
    void readHeader();
    // Whether a file with this header can be opened at all.
    bool isValid() const;
    // Returns the changed flag and clears it.
    bool headerChanged();

    uint32_t getFormatId() const { return locked(formatId); }
    int32_t getVersion() const { return locked(version); }
    int32_t getNodeCount() const { return locked(nodeCount); }
    int64_t getPointCount() const { return locked(pointCount); }
    // Copies min x, min y, min z, max x, max y, max z to out, all six from
    // one header.
    void getBounds(double out[6]) const;
    uint64_t getUnusedWord(int i) const { return locked(unusedWords[i & 1]); }
    uint64_t getReserved() const { return locked(reserved); }
    int64_t getSpacing() const { return locked(spacing); }
    double getQuantum() const { return locked(quantum); }
    double getUnusedFloat(int i) const { return locked(unusedFloats[i & 1]); }
    // Never changes after construction: read without the lock.
    uint32_t getHeaderLength() const { return headerLength; }

    void setFormatId(uint32_t v);
    void setVersion(int32_t v);
    void setNodeCount(int32_t v);
    void setPointCount(int64_t v);
    void setBounds(const double b[6]);
    void setUnusedWord(int i, uint64_t v);
    void setReserved(uint64_t v);
    void setSpacing(int64_t v);
    void setQuantum(double v);

    // Little-endian helpers. The get helpers do not check the offset: the
    // caller guarantees the bytes are there. The flag has no effect.
    static void putInt(std::vector<unsigned char>& bytes, uint32_t value);
    static void putLong(std::vector<unsigned char>& bytes, uint64_t value);
    static void putShort(std::vector<unsigned char>& bytes, uint16_t value);
    static void putDouble(std::vector<unsigned char>& bytes, double value);
    static uint32_t getInt(const std::vector<unsigned char>& bytes, int offset, bool flag = false);
    static uint64_t getLong(const std::vector<unsigned char>& bytes, int offset, bool flag = false);
    static uint16_t getShort(const std::vector<unsigned char>& bytes, int offset, bool flag = false);
    static double getDouble(const std::vector<unsigned char>& bytes, int offset, bool flag = false);
    // The same over raw bytes (a mapping or a tree-structure buffer).
    static uint32_t getInt(const unsigned char* bytes, uint64_t offset);
    static uint64_t getLong(const unsigned char* bytes, uint64_t offset);
    static uint16_t getShort(const unsigned char* bytes, uint64_t offset);
    static double getDouble(const unsigned char* bytes, uint64_t offset);

private:
    template <class T>
    T locked(const T& field) const {
        std::lock_guard<std::mutex> hold(guard);
        return field;
    }
    // Stores a field and raises the changed flag.
    template <class T>
    void store(T& field, T value) {
        std::lock_guard<std::mutex> hold(guard);
        field = value;
        changed = true;
    }
    // writeHeader and readHeader with the guard already held.
    void serialise();
    void parse();

    mutable std::mutex guard;
    bool changed = false;
    uint32_t formatId = 1;
    int32_t version = VERSION_FIXED_POINT;
    int32_t nodeCount = 0;
    int64_t pointCount = 0;
    double bounds[6] = {0, 0, 0, 0, 0, 0};
    uint64_t unusedWords[2] = {0, 0};
    uint64_t reserved = 0;
    int64_t spacing = 0;
    double quantum = 1.0;
    double unusedFloats[2] = {0.0, 0.0};
    const uint32_t headerLength = HEADER_LENGTH;
    std::vector<unsigned char> buffer;
};
