// listNimbrelFiles for a large account over loopback HTTPS: one list reply
// of FILES objects shaped as the service writes them (key, date, size, tag,
// storage class), served by the service imitation. Prints the reply's size,
// the call's wall-clock time and the growth of the process's peak resident
// set during the call.
#include <cstdio>
#include <fstream>
#include <string>

#include "FerroxEngine.h"
#include "ProgramArguments.h"
#include "net/S3Utils.h"
#include "support/BenchFixtures.h"
#include "support/CloudServiceImitation.h"

int main(int argc, char** argv) {
    const ProgramArguments args(argc, argv, "[files]");
    args.atMost(1);
    const int files = int(args.integer(0, 300000, 1, 10000000));
    CloudServiceImitation service;
    if (service.connectLoggedIn() != 0) {
        std::fprintf(stderr, "login to the imitation failed\n");
        return 1;
    }
    std::string contents;
    for (int i = 0; i < files; ++i)
        contents += std::string(i == 0 ? "" : ",") + R"({"Key":"eu/5f0c2a9e-41d7/scans/site-)" + std::to_string(i) +
                    R"(-pointcloud.ktr","LastModified":"2024-05-01T10:00:00.000Z","ETag":"\"9b2cf535f27731c974343645a3985328\"","Size":)" +
                    std::to_string(1048576 + i) + R"(,"StorageClass":"STANDARD"})";
    CloudServiceImitation::Reply reply = CloudServiceImitation::value(R"({"Contents":[)" + contents + "]}");
    contents.clear();
    contents.shrink_to_fit();
    const size_t replyBytes = reply.body.size();
    service.queueReplies("/ListFiles/", {std::move(reply)});
    getNimbrelStorage();  // the account number that gates the list, cached
    // The peak so far is the bench's own building of the reply: start anew.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = BenchFixtures::peakKilobytes();
    size_t length = 0;
    const double seconds = BenchFixtures::secondsOf([&] { length = std::wstring(listNimbrelFiles()).size(); });
    const long grown = BenchFixtures::peakKilobytes() - before;
    std::printf("%d files, list reply %.1f MiB (budget %.1f MiB)\n", files, replyBytes / 1048576.0,
                S3Utils::LIST_REPLY_BYTES / 1048576.0);
    std::printf("listNimbrelFiles: %.2f s, peak resident set +%ld MB, text %zu characters\n", seconds,
                grown / 1024, length);
    return length > 0 ? 0 : 1;
}
