// listNimbrelFiles over loopback HTTPS against list replies of about
// MEGABYTES each, in the shapes a service, mistaken or hostile, can send:
//   list           objects as the service writes them (key, date, size,
//                  tag, storage class) inside the string "value"
//   empty-entries  "value" a string holding {"Contents":[{},{},...]}: every
//                  entry is left out
//   value-array    "value" an array of empty objects instead of a string
//   junk-arrays    empty arrays in a member beside a string "value" that
//                  lists one file
// Each shape runs in a process of its own, forked before anything starts.
// The reply is built and held by the server before the peak resident set is
// reset, so the growth printed is what the call itself costs; also printed:
// the wall-clock time, the list requests sent and the text's length.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cwchar>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "FerroxEngine.h"
#include "ProgramArguments.h"
#include "support/BenchFixtures.h"
#include "support/CloudServiceImitation.h"

namespace {

const std::vector<std::string> SHAPES = {"list", "empty-entries", "value-array", "junk-arrays"};

const char* const SERVICE_ENTRY_HEAD = R"({"Key":"eu/5f0c2a9e-41d7/scans/site-)";
const char* const SERVICE_ENTRY_TAIL =
    R"(-pointcloud.ktr","LastModified":"2024-05-01T10:00:00.000Z","ETag":"\"9b2cf535f27731c974343645a3985328\"",)"
    R"("Size":1048576,"StorageClass":"STANDARD"})";

// Appends text as the inside of a JSON string.
void appendEscaped(std::string& out, const std::string& text) {
    for (const char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
}

std::string serviceEntry(long long i) { return SERVICE_ENTRY_HEAD + std::to_string(i) + SERVICE_ENTRY_TAIL; }

// The reply body of a shape, about bytes long.
std::string replyOf(const std::string& shape, size_t bytes) {
    std::string body;
    body.reserve(bytes + 4096);
    if (shape == "list") {
        body = R"({"value":"{\"Contents\":[)";
        for (long long i = 0; body.size() < bytes; ++i) {
            if (i > 0) body += ',';
            appendEscaped(body, serviceEntry(i));
        }
        body += R"(]}"})";
    } else if (shape == "empty-entries") {
        body = R"({"value":"{\"Contents\":[{})";
        while (body.size() < bytes) body += ",{}";
        body += R"(]}"})";
    } else if (shape == "value-array") {
        body = R"({"value":[{})";
        while (body.size() < bytes) body += ",{}";
        body += "]}";
    } else {
        body = R"({"junk":[[])";
        while (body.size() < bytes) body += ",[]";
        body += R"(],"value":")";
        appendEscaped(body, std::string(R"({"Contents":[)") + serviceEntry(0) + "]}");
        body += "\"}";
    }
    return body;
}

int runShape(const std::string& shape, long long megabytes) {
    CloudServiceImitation service;
    if (service.connectLoggedIn() != 0) {
        std::fprintf(stderr, "login to the imitation failed\n");
        return 1;
    }
    // Served from this one copy, without another made per request.
    const auto body = std::make_shared<const std::string>(replyOf(shape, static_cast<size_t>(megabytes) << 20));
    auto lists = std::make_shared<std::atomic<int>>(0);
    service.loopback().setHandler([body, lists](const httplib::Request& request, httplib::Response& response) {
        if (request.path != "/ListFiles/") {
            response.set_content(R"({"value":"{\"storage_used\":5,\"storage_limit\":10,\"tier\":1}"})",
                                 "application/json");
            return;
        }
        ++*lists;
        response.set_content_provider(body->size(), "application/json",
                                      [body](size_t offset, size_t left, httplib::DataSink& sink) {
                                          return sink.write(body->data() + offset, std::min<size_t>(left, 1 << 16));
                                      });
    });
    getNimbrelStorage();  // the account number that gates the list, cached
    // Left-out messages go nowhere: this program prints its figures alone.
    std::fflush(stdout);
    const int out = dup(STDOUT_FILENO);
    std::FILE* nowhere = std::fopen("/dev/null", "w");
    dup2(fileno(nowhere), STDOUT_FILENO);
    // The peak so far is the building of the reply: start anew.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = BenchFixtures::peakKilobytes();
    size_t length = 0;
    const double seconds = BenchFixtures::secondsOf([&] { length = std::wcslen(listNimbrelFiles()); });
    const long grown = BenchFixtures::peakKilobytes() - before;
    std::fflush(stdout);
    dup2(out, STDOUT_FILENO);
    std::fclose(nowhere);
    std::printf("%-14s reply %7.1f MiB  %7.2f s  peak resident set +%6ld MB (%.2f x the reply)  %d list requests, "
                "text %zu characters\n",
                shape.c_str(), body->size() / 1048576.0, seconds, grown / 1024, grown * 1024.0 / body->size(),
                lists->load(), length);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const ProgramArguments args(argc, argv, "[megabytes] [all|list|empty-entries|value-array|junk-arrays]");
    args.atMost(2);
    const long long megabytes = args.integer(0, 30, 1, 146);
    std::vector<std::string> allowed = SHAPES;
    allowed.push_back("all");
    const std::string chosen = args.choice(1, "all", allowed);
    int failures = 0;
    for (const std::string& shape : SHAPES) {
        if (chosen != "all" && chosen != shape) continue;
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0) {
            const int code = runShape(shape, megabytes);
            std::fflush(stdout);
            _exit(code);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            ++failures;
    }
    return failures == 0 ? 0 : 1;
}
