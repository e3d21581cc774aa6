// The user's files on the cloud service. None of these takes the engine
// lock. nimbrelFiles has one writer, listNimbrelFiles, which hosts call from
// one thread at a time.

#include <exception>
#include <string>

#include "FerroxEngine.h"
#include "core/ForkedChild.h"
#include "core/Message.h"
#include "net/CallDeadline.h"
#include "net/S3Utils.h"

namespace {
// An account with files whose list came back empty is asked again this often.
constexpr int LIST_TRIES = 10;
}  // namespace

extern "C" {

FERROX_API const wchar_t* listNimbrelFiles(void) {
    if (ForkedChild::refuses()) return L"";
    try {
        nimbrelFiles.clear();
        // The rounds, their account requests and every list try share one
        // deadline: a slow service holds the host for about its fixed part
        // plus what its replies bring at the floor rate, not for each try.
        CallDeadline::Scope deadline(S3Utils::LIST_REPLY_BYTES);
        for (int i = 0; i < LIST_TRIES && nimbrelFiles.empty() && !CallDeadline::expired(); ++i) {
            if (S3Utils::getDatabaseNumberValue(0) == 0) break;
            S3Utils::CallReport report;
            nimbrelFiles = S3Utils::listFiles(&report);
            // A service that did not answer at all will not answer the next
            // nine times either; a list too large to keep will not shrink.
            // Only a list that came back without a single entry is asked for
            // again: a 200 reply that is no list, or whose every entry was
            // left out, is the service's answer, and asking again would
            // cost its bytes and its messages once more.
            if (!report.answered || report.tooLarge || (report.succeeded && !report.emptyList)) break;
        }
    } catch (...) {
        printFailure("listNimbrelFiles");
        nimbrelFiles.clear();
    }
    return nimbrelFiles.c_str();
}

FERROX_API void emailNimbrelLink(const wchar_t* file, const wchar_t* email, int duration) {
    if (ForkedChild::refuses()) return;
    try {
        S3Utils::emailLink(file, email, duration);
    } catch (...) {
        printFailure("emailNimbrelLink");
    }
}

FERROX_API bool deleteNimbrelFile(const wchar_t* file) {
    if (ForkedChild::refuses()) return false;
    try {
        return S3Utils::deleteFile(file);
    } catch (...) {
        printFailure("deleteNimbrelFile");
        return false;
    }
}
}
