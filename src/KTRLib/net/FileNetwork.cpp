#include "net/FileNetwork.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "core/Message.h"
#include "format/KTRHeader.h"
#include "net/Json.h"
#include "net/ResponseHead.h"
#include "settings/NodeBudget.h"

namespace {

// The server's text goes to the host's terminal or log: control characters
// are shown as '?' so that a reply cannot drive the terminal.
void printReplyLine(const char* text, size_t length) {
    std::string line;
    line.reserve(length);
    for (size_t i = 0; i < length && text[i] != '\0'; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        line.push_back(c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c));
    }
    printMessage(line);
}

const picojson::value& member(const picojson::object& info, const char* name) {
    static const picojson::value missing;
    const auto it = info.find(name);
    return it == info.end() ? missing : it->second;
}

int64_t integerMember(const picojson::object& info, const char* name) {
    const picojson::value& v = member(info, name);
    if (!v.is<int64_t>()) throw std::runtime_error(std::string("Info member \"") + name + "\" is not a JSON integer");
    return v.get<int64_t>();
}

// Node count and version are 32-bit header fields: a value outside that
// range is a wrong reply, not a number to truncate.
int32_t integer32Member(const picojson::object& info, const char* name) {
    const int64_t v = integerMember(info, name);
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        throw std::runtime_error(std::string("Info member \"") + name + "\" is not a 32-bit JSON integer");
    return static_cast<int32_t>(v);
}

void boundsMember(const picojson::object& info, double bounds[6]) {
    const picojson::value& v = member(info, "BoundingBox");
    const char* expected = "Info member \"BoundingBox\" is not a JSON array of six finite numbers";
    if (!v.is<picojson::array>()) throw std::runtime_error(expected);
    const picojson::array& values = v.get<picojson::array>();
    if (values.size() < 6) throw std::runtime_error(expected);
    for (int i = 0; i < 6; ++i) {
        if (!values[i].is<double>()) throw std::runtime_error(expected);
        // get<double> turns an integer value into a number in place: fine,
        // the array is not read again.
        bounds[i] = values[i].get<double>();
        if (!std::isfinite(bounds[i])) throw std::runtime_error(expected);
    }
}

}  // namespace

void FileNetwork::openFile(const std::wstring& url, bool, long long) {
    network.reset();
    fetched = false;
    network = std::make_unique<Network>(url);
}

bool FileNetwork::readData(char* destination, long long nodeIndex, long long, int size) {
    if (!network || size < 0 || nodeIndex < 0) return false;
    if (size == 0) return true;  // nothing to fetch for a node without points
    std::memset(destination, 0, static_cast<size_t>(size));
    // A node that just failed waits before it is asked for again, whatever
    // number of camera jobs want it meanwhile.
    if (!nodeBackoff.mayTry(nodeIndex)) return false;
    const bool whole = network->processQuery("?node=" + std::to_string(nodeIndex), destination, size,
                                             RequestLimits::node(size)) == size;
    if (whole) {
        nodeBackoff.succeeded(nodeIndex);
    } else {
        nodeBackoff.failed(nodeIndex);
    }
    return whole;
}

void FileNetwork::readHeader(KTRHeader* header) {
    if (!fetched) fetchHeader();
    if (info) info->applyTo(header);
}

void FileNetwork::Info::applyTo(KTRHeader* header) const {
    header->setBounds(bounds);
    header->setFormatId(1);
    header->setNodeCount(nodes);
    header->setVersion(version);
    header->setPointCount(points);
    header->setReserved(reserved);
}

void FileNetwork::fetchHeader() {
    fetched = true;
    info.reset();
    treeLoaded = false;
    std::vector<char>().swap(treeBytes);
    if (!network) return;

    char reply[INFO_CAPACITY] = {};
    const long long length = network->processQuery("?info", reply, INFO_CAPACITY, RequestLimits::reply());
    printReplyLine(reply, static_cast<size_t>(length < INFO_CAPACITY ? length : INFO_CAPACITY));
    if (length <= 0 || length >= INFO_CAPACITY) return;

    picojson::value parsed;
    const char* end = reply + length;
    const char* rest = end;
    if (!Json::parse(parsed, reply, end, &rest)) return;
    for (; rest != end; ++rest) {
        if (*rest != ' ' && *rest != '\t' && *rest != '\r' && *rest != '\n') return;  // trailing bytes
    }

    if (!parsed.is<picojson::object>()) throw std::runtime_error("Info reply is not a JSON object");
    const picojson::object& object = parsed.get<picojson::object>();
    Info values;
    boundsMember(object, values.bounds);
    values.nodes = integer32Member(object, "Nodes");
    values.version = integer32Member(object, "Version");
    values.points = integerMember(object, "Points");
    values.reserved = static_cast<uint64_t>(integerMember(object, "Reserved"));
    info = values;

    // A header the loader will refuse needs no tree.
    KTRHeader check;
    values.applyTo(&check);
    if (!check.isValid()) return;
    // Every node costs memory whether or not it is ever loaded: a count the
    // budget cannot hold is refused before its tree is asked for.
    const uint64_t nodes = static_cast<uint64_t>(values.nodes);
    if (!NodeBudget::allows(nodes)) throw std::runtime_error(NodeBudget::refusal(nodes));
    const bool model = values.version == KTRHeader::VERSION_VOXEL_MODEL;
    // A model's image is as long as its info says: held to the same budget
    // before the server is asked for it.
    if (model && !NodeBudget::allowsModel(nodes, values.reserved))
        throw std::runtime_error(NodeBudget::modelRefusal(nodes, values.reserved));

    const long long treeSize =
        model ? static_cast<long long>(values.reserved) : static_cast<long long>(values.nodes) * 3;
    if (treeSize <= 0 || treeSize > std::numeric_limits<int32_t>::max())
        throw std::runtime_error("Tree of " + std::to_string(treeSize) + " bytes is not supported");
    readTree(treeSize);
}

// The tree is read into one buffer of the promised size, taken when the
// reply's head agrees with that size (or its first byte comes, when it
// announces none), never grown step by step: a model image of gigabytes
// costs its own size, not the copies of a doubling buffer. Its pages are
// touched only as bytes arrive, so a reply that breaks off early costs
// little. A reply that announces another length is refused before its
// first byte; the budget allowed the promised size before the request.
void FileNetwork::readTree(long long expected) {
    long long announced = -1;
    const auto takeBuffer = [&] {
        if (treeBytes.capacity() < static_cast<size_t>(expected)) treeBytes.reserve(static_cast<size_t>(expected));
    };
    BodySink sink(
        [&](const char* data, size_t length) {
            takeBuffer();
            treeBytes.insert(treeBytes.end(), data, data + length);
            return true;
        },
        expected);
    const auto announcedLength = [&](const ResponseHead& head) {
        announced = head.contentLength();
        if (announced == expected) takeBuffer();
        return announced < 0 || announced == expected;
    };
    // The server chooses neither how long the read takes nor how large it
    // is: the bound follows the size the info promised.
    long long received = network->processQuery("?tree", sink, RequestLimits::sized(expected), announcedLength);
    if (announced >= 0 && announced != expected) received = announced;
    if (received != expected || static_cast<long long>(treeBytes.size()) != expected) {
        std::vector<char>().swap(treeBytes);
        throw std::runtime_error("Tree reply of " + std::to_string(received) + " bytes, expected " +
                                 std::to_string(expected));
    }
    treeLoaded = true;
}
