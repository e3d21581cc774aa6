#pragma once
// One opened KTR file as a data structure: its header, its node tree and
// the flat pre-order list of its nodes (position i holds node i).
//
// Construction is where a file is judged. The header and the whole node
// table are checked (NodeTableCheck) before a single node is built; a file
// that fails stays unloaded and getError tells why.
//
// Threads: built on the loader's thread under the exclusive engine lock.
// Afterwards the root and the node list never change shape; node contents
// change under the nodes' own locks, and the header's fields (setHeader)
// under the header's own mutex.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CountsShown;
class KTRHeader;
class KTRInterface;
class KTRNode;
class PointCloudFile;

class KTR {
public:
    explicit KTR(std::shared_ptr<PointCloudFile> file);
    virtual ~KTR();
    KTR(const KTR&) = delete;
    KTR& operator=(const KTR&) = delete;

    bool isLoaded() const { return loadedFlag; }
    // Why the file was refused; empty when it is loaded.
    const std::string& getError() const { return error; }
    std::unique_ptr<KTRInterface>& getRootNode() { return rootNode; }
    KTRHeader* getHeader() { return header.get(); }
    const std::shared_ptr<PointCloudFile>& getFile() const { return file; }
    const std::vector<KTRInterface*>& getNodeList() const { return nodeList; }
    // The node at a pre-order index, or null for an index outside the tree.
    KTRInterface* getNode(long long index) const;
    // min x, min y, min z, max x, max y, max z: the root's box.
    const double* getBoundingBox() const { return boundingBox; }

    // Decodes one node's points: three doubles (the file's coordinates) and
    // five attribute bytes (R, G, B, intensity, class) per point, for the
    // node's point count (unsigned 16-bit). Returns the number of points
    // written: 0, with nothing written, when the index is not a node, its
    // data cannot be read or decoded, or it holds more points than the
    // count the calling thread last read for it (fitsCountShown).
    int getPoints(double* xyz, char* attributes, int nodeIndex);
    // Marks the node's selected points with 1 and returns their number; 0,
    // with nothing written, for a node grown past the count last read.
    int getSelections(char* out, int nodeIndex);
    // The calling host thread read count for the node at index
    // (getNodePointCount), or every node's count from structure
    // (getTreeStructure).
    void noteCountShown(long long index, int count);
    void noteTreeShown(const char* structure);
    // The integer whose n bytes (1 to 4) are given most significant first;
    // n below 1 gives 0. Four bytes read as a signed 32-bit value.
    static long long fromByteArrayLittleEndian(const unsigned char* bytes, int n);

private:
    // Checks the voxel structure (KXMStructureCheck), then builds the one
    // KXMNode that stands for the whole model.
    void loadVoxelModel(uint64_t fileSize);
    // Whether count points of the node at index fit buffers that the calling
    // thread sized from the count it last read for it; a thread that read
    // none is held to the count last shown to any thread of the host
    // (KTRNode::fitsCountShown), as a host that hands a count to another
    // thread expects.
    bool fitsCountShown(KTRNode& node, long long index, int count) const;

    bool loadedFlag = false;
    std::unique_ptr<KTRInterface> rootNode;
    std::unique_ptr<KTRHeader> header;
    std::shared_ptr<PointCloudFile> file;
    std::vector<KTRInterface*> nodeList;
    double boundingBox[6] = {0, 0, 0, 0, 0, 0};
    std::string error;
    // Point files only; made with the node list.
    std::unique_ptr<CountsShown> countsShown;
};
