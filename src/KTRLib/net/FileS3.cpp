#include "net/FileS3.h"

#include <openssl/evp.h>

#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "format/KTRHeader.h"
#include "net/DataCache.h"
#include "net/RangedReadPool.h"
#include "settings/NodeBudget.h"

namespace {

constexpr int HEADER_LENGTH = KTRHeader::HEADER_LENGTH;

// SHA-256 of the bytes, the file size and the reply's validator, as
// hexadecimal text.
std::wstring digestOf(const char* bytes, size_t length, uint64_t fileSize, const std::string& validator) {
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int hashLength = 0;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context == nullptr) throw std::bad_alloc();
    unsigned char sizeBytes[8];
    for (int i = 0; i < 8; ++i) sizeBytes[i] = static_cast<unsigned char>(fileSize >> (8 * i));
    const bool ok = EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1 &&
                    EVP_DigestUpdate(context, bytes, length) == 1 &&
                    EVP_DigestUpdate(context, sizeBytes, sizeof sizeBytes) == 1 &&
                    EVP_DigestUpdate(context, validator.data(), validator.size()) == 1 &&
                    EVP_DigestFinal_ex(context, hash, &hashLength) == 1;
    EVP_MD_CTX_free(context);
    if (!ok) throw std::runtime_error("Cannot compute the digest of a cloud file's table");
    static const wchar_t HEX[] = L"0123456789abcdef";
    std::wstring text;
    for (unsigned int i = 0; i < hashLength; ++i) {
        text.push_back(HEX[hash[i] >> 4]);
        text.push_back(HEX[hash[i] & 15]);
    }
    return text;
}

}  // namespace

FileS3::FileS3(std::wstring name, std::string url) : name(std::move(name)), url(std::move(url)) {}

void FileS3::openFile(const std::wstring& path, bool, long long) { name = path; }

std::wstring FileS3::cacheKey(long long nodeIndex) const {
    return name + L"_" + std::to_wstring(nodeIndex) + L"_" + digest;
}

bool FileS3::readData(char* destination, long long nodeIndex, long long byteLocation, int size) {
    if (byteLocation < 0 || size < 1 || !enabled) return false;
    if (fileSize != 0 && (uint64_t(byteLocation) > fileSize || uint64_t(size) > fileSize - uint64_t(byteLocation)))
        return false;
    // Without the digest a key could name another file's block.
    const bool cached = nodeIndex != 0 && !digest.empty();
    const std::wstring key = cached ? cacheKey(nodeIndex) : std::wstring();
    if (cached) {
        NodeBlock block;
        dataCache.Use(key, [&](const NodeBlock& stored) { block = stored; });
        // A block of another length belongs to another read: fetched again.
        if (block && block->size() == size_t(size)) {
            std::memcpy(destination, block->data(), block->size());
            return true;
        }
    }
    // A node whose read just failed is not asked for again at every camera
    // job: it waits, one second and doubling.
    if (!nodeBackoff.mayTry(nodeIndex)) return false;
    RangedReadPool::Seen seen;
    // Bytes of another version of the file (stored again since it was
    // opened) would not fit this table, nor belong under this key.
    if (!RangedReadPool::readData(url, destination, byteLocation, size, &seen) || seen.validator != validator) {
        nodeBackoff.failed(nodeIndex);
        return false;
    }
    nodeBackoff.succeeded(nodeIndex);
    if (cached) dataCache.Put(key, std::make_shared<const std::vector<char>>(destination, destination + size));
    return true;
}

void FileS3::fetchHeader() {
    fetched = true;
    treeStructure.reset();
    fileSize = 0;
    digest.clear();
    validator.clear();
    headerBytes.reset(new char[HEADER_LENGTH]());
    RangedReadPool::Seen seen;
    if (!RangedReadPool::readData(url, headerBytes.get(), 0, HEADER_LENGTH, &seen)) {
        // Zero bytes: the header check refuses the cloud.
        std::memset(headerBytes.get(), 0, HEADER_LENGTH);
        return;
    }
    // Without the file's size no table size can be judged.
    if (seen.total < HEADER_LENGTH)
        throw std::runtime_error("The content server did not give the cloud file's size");
    fileSize = uint64_t(seen.total);
    validator = seen.validator;
    const uint64_t treeLength = fetchTree();
    if (treeLength != 0) digest = digestOf(treeStructure.get(), size_t(treeLength), fileSize, validator);
}

uint64_t FileS3::fetchTree() {
    KTRHeader header;
    header.setHeaderData(headerBytes.get());
    // A header the loader will refuse needs no table.
    if (!header.isValid()) return 0;
    const int64_t nodes = header.getNodeCount();
    if (nodes < 0) return 0;
    // Every node costs memory whether or not it is ever loaded.
    if (!NodeBudget::allows(uint64_t(nodes))) throw std::runtime_error(NodeBudget::refusal(uint64_t(nodes)));
    uint64_t length;
    const bool model = header.getVersion() == KTRHeader::VERSION_VOXEL_MODEL;
    const std::string table = model ? "model image" : "node table";
    if (model) {
        length = header.getReserved() & 0xFFFFFFFFu;
        // The model image is held whole beside the nodes.
        if (!NodeBudget::allowsModel(uint64_t(nodes), length))
            throw std::runtime_error(NodeBudget::modelRefusal(uint64_t(nodes), length));
    } else {
        length = uint64_t(nodes) * (header.getVersion() == KTRHeader::VERSION_MORTON ? 21 : 14) + HEADER_LENGTH;
    }
    // Sizes from the file are untrusted: taken in 64 bits and held against
    // the file, so that no count can wrap or ask for more than is there.
    if (length < uint64_t(HEADER_LENGTH)) return 0;
    if (length > fileSize)
        throw std::runtime_error("The content server gives the cloud file's size as " + std::to_string(fileSize) +
                                 " bytes, too few for its " + table + " of " + std::to_string(length) + " bytes");
    if (length > uint64_t(std::numeric_limits<int>::max()))
        throw std::runtime_error("The cloud file's " + table + " of " + std::to_string(length) +
                                 " bytes is too large to read");
    std::unique_ptr<char[]> tree(new char[length]);
    RangedReadPool::Seen seen;
    // A table that cannot be had is the network's failure, not the file's.
    if (!RangedReadPool::readTable(url, tree.get(), int(length), &seen))
        throw std::runtime_error("The node table could not be read: " + seen.error);
    // The file was replaced between the two reads: neither read can be trusted.
    if (seen.total != static_cast<long long>(fileSize))
        throw std::runtime_error("The cloud file changed while it was opened: its size went from " +
                                 std::to_string(fileSize) + " bytes to " +
                                 (seen.total < 0 ? std::string("none given") : std::to_string(seen.total) + " bytes"));
    if (seen.validator != validator)
        throw std::runtime_error("The cloud file changed while it was opened: the " + table +
                                 " came with another ETag (or Last-Modified) than the header");
    if (std::memcmp(tree.get(), headerBytes.get(), HEADER_LENGTH) != 0)
        throw std::runtime_error("The cloud file changed while it was opened: its header is not the same");
    treeStructure = std::move(tree);
    return length;
}

void FileS3::readHeader(KTRHeader* header) {
    if (!fetched) fetchHeader();
    header->setHeaderData(headerBytes.get());
}
