// Writes the fuzzer's seed corpus into the folder given as the only argument:
// small sound files of both versions and a few hostile variants, all made by
// the fixture writer.

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/KtrFixtureWriter.h"
#include "support/KxmFixtureWriter.h"

namespace {

using W = KtrFixtureWriter;

// Builds a fixture point whose class c also sets the red channel to 40 × c, so the points of a
// node differ. The other colour channels and intensity are fixed.
W::Point pt(double x, double y, double z, uint8_t c, bool deleted = false) {
    W::Point p;
    p.x = x, p.y = y, p.z = z, p.r = uint8_t(40 * c), p.g = 90, p.b = 200, p.intensity = 17, p.cls = c;
    p.deleted = deleted;
    return p;
}

// Three nodes holding two, three and one points, with the root's two child flags set. Bounds
// entries 3 to 5 are 4, 2 and 1, and the middle node includes a deleted point. The last addNode
// argument is the cell field, as in the record tests.
W threeNodes(int version, int bytesPerPoint) {
    W w(version);
    w.header().bounds[3] = 4, w.header().bounds[4] = 2, w.header().bounds[5] = 1;
    w.addNode(W::CHILD_LOWER | W::CHILD_UPPER | W::SPLIT_X, {pt(0.5, 0.5, 0.5, 1), pt(3.5, 1.5, 0.25, 2)},
              bytesPerPoint, 100);
    w.addNode(W::SPLIT_Y, {pt(0.1, 0.2, 0.3, 3), pt(1.9, 1.9, 0.9, 4, true), pt(1.0, 0.0, 0.5, 5)}, bytesPerPoint,
              50);
    w.addNode(W::SPLIT_Z, {pt(0.0, 0.0, 0.0, 6)}, bytesPerPoint, 1);
    return w;
}

// Writes the bytes as a binary file called name inside folder, replacing any file of that name.
void save(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream out(folder + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace

// Exits with 2 unless exactly one argument, the target folder, is given.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s folder\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    // One version 17 file for each record size 11, 14 and 17, then a version 18 file with size 17.
    for (int bpp : {11, 14, 17}) save(folder, "v17_" + std::to_string(bpp), threeNodes(17, bpp).bytes());
    save(folder, "v18", threeNodes(18, 17).bytes());

    W single(18);
    single.addNode(W::SPLIT_X, {pt(0, 0, 0, 1), pt(209.7151, 209.7151, 209.7151, 2)}, 17, 1);
    save(folder, "v18_nine_byte_delta", single.bytes());

    W cut = threeNodes(18, 17);
    // Shrinks the last node's data length to 5 bytes, so its stream is cut short.
    cut.node(2).dataLength = 5;
    save(folder, "v18_stream_cut", cut.bytes());

    W chain(17);
    // 64 nodes, each with only a lower child and no points, then one leaf holding a point.
    for (int i = 0; i < 64; ++i) chain.addNode(W::CHILD_LOWER | W::SPLIT_Z, {});
    chain.addNode(W::SPLIT_Z, {pt(0.1, 0.1, 0.1, 1)});
    save(folder, "v17_chain", chain.bytes());

    W tooMany = threeNodes(17, 11);
    // The header claims 1000 nodes while only three records follow.
    tooMany.header().nodeCount = 1000;
    save(folder, "v17_node_count_high", tooMany.bytes());

    // Voxel models: coloured, uncoloured, a one-leaf model and hostile ones.
    KxmFixtureWriter voxels = KxmFixtureWriter::oneSided(4);
    save(folder, "kxm_coloured", voxels.bytes());
    voxels.setColoured(false);
    // The same model is written again after its colour is turned off.
    save(folder, "kxm_plain", voxels.bytes());
    KxmFixtureWriter oneLeaf;
    oneLeaf.addLeaf({1, 2, 3});
    save(folder, "kxm_one_leaf", oneLeaf.bytes());
    KxmFixtureWriter kxmChain;
    // Forty nodes alternating which of the two flags is set, followed by one leaf.
    for (int i = 0; i < 40; ++i) kxmChain.addNode(i % 2 == 0, i % 2 == 1);
    kxmChain.addLeaf({5, 6, 7});
    save(folder, "kxm_chain", kxmChain.bytes());
    // voxels is uncoloured by this point, so this copy is the plain model with only its header's
    // node count changed.
    KxmFixtureWriter overcounted = voxels;
    overcounted.header().nodeCount = 9;
    save(folder, "kxm_node_count_high", overcounted.bytes());
    return 0;
}
