// A KXM model image streamed from a loopback point-cloud server: the growth
// of the process's peak resident set while the engine reads an image of
// BYTES bytes (default 1,000,000,000), beside the image's own size. The
// server writes the image as it is read, so the bench holds no copy of it;
// the node budget is set to allow it.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include "ProgramArguments.h"
#include "net/FileNetwork.h"
#include "settings/NodeBudget.h"
#include "support/BenchFixtures.h"
#include "support/LoopbackServer.h"

int main(int argc, char** argv) {
    const ProgramArguments args(argc, argv, "[bytes]");
    args.atMost(1);
    const long long bytes = args.integer(0, 1000000000, 1000, 2147483647);
    NodeBudget::setBudgetBytes(NodeBudget::bytesPerNode() + static_cast<uint64_t>(bytes));
    LoopbackServer server;
    server.setHandler([bytes](const httplib::Request& request, httplib::Response& response) {
        if (request.target == "/model.kxm?info") {
            response.set_content(R"({"BoundingBox":[0,0,0,1,1,1],"Nodes":1,"Version":90,"Points":1,"Reserved":)" +
                                     std::to_string(bytes) + "}",
                                 "application/json");
            return;
        }
        response.set_content_provider(static_cast<size_t>(bytes), "application/octet-stream",
                                      [](size_t, size_t left, httplib::DataSink& sink) {
                                          static const std::string block(65536, '\x55');
                                          return sink.write(block.data(), std::min(left, block.size()));
                                      });
    });
    FileNetwork network;
    network.openFile(server.url("/model.kxm"), false, 0);
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = BenchFixtures::peakKilobytes();
    const double seconds = BenchFixtures::secondsOf([&] { network.fetchHeader(); });
    const long grown = BenchFixtures::peakKilobytes() - before;
    std::printf("model image of %lld bytes (%.0f MB): read in %.2f s, %zu bytes kept, peak resident set +%ld MB\n",
                bytes, bytes / 1e6, seconds, network.getTreeSize(), grown * 1024 / 1000000);
    return network.getTreeStructure() != nullptr ? 0 : 1;
}
