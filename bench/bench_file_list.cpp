// listNimbrelFiles for a large account over loopback HTTPS: one list reply
// of FILES objects, served by the service imitation. "service" objects are
// shaped as the service writes them (key, date, size, tag, storage class);
// "empty" objects are "{}", the most objects a reply of its size can hold
// (10,000,000 of them make 30 MB). Prints the reply's size, the call's
// wall-clock time and the growth of the process's peak resident set during
// the call.
#include <cstdio>
#include <fstream>
#include <string>

#include "FerroxEngine.h"
#include "ProgramArguments.h"
#include "net/S3Utils.h"
#include "support/BenchFixtures.h"
#include "support/CloudServiceImitation.h"

int main(int argc, char** argv) {
    const ProgramArguments args(argc, argv, "[files] [service|empty]");
    args.atMost(2);
    const int files = int(args.integer(0, 300000, 1, 100000000));
    const bool empty = args.choice(1, "service", {"service", "empty"}) == "empty";
    CloudServiceImitation service;
    if (service.connectLoggedIn() != 0) {
        std::fprintf(stderr, "login to the imitation failed\n");
        return 1;
    }
    std::string contents;
    for (int i = 0; i < files && empty; ++i) contents += i == 0 ? "{}" : ",{}";
    for (int i = 0; i < files && !empty; ++i)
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
    std::printf("%d %s objects, list reply %.1f MiB (budget %.1f MiB)\n", files, empty ? "empty" : "service", replyBytes / 1048576.0,
                S3Utils::LIST_REPLY_BYTES / 1048576.0);
    std::printf("listNimbrelFiles: %.2f s, peak resident set +%ld MB, text %zu characters\n", seconds,
                grown / 1024, length);
    return length > 0 || empty ? 0 : 1;
}
