// The cloud-service login and account numbers. None of these takes the
// engine lock: they wait only on the service.

#include <exception>
#include <string>

#include "FerroxEngine.h"
#include "core/ForkedChild.h"
#include "core/Message.h"
#include "net/S3Utils.h"

extern "C" {

// Returns -1 when the process is a forked child, when user or password is null, or when the login
// throws; any other value is S3Utils::login's own result, passed on unchanged.
FERROX_API int loginNimbrel(const wchar_t* user, const wchar_t* password, int product) {
    if (ForkedChild::refuses()) return -1;
    if (user == nullptr || password == nullptr) return -1;
    try {
        return S3Utils::login(user, password, product);
    } catch (...) {
        printFailure("loginNimbrel");
        return -1;
    }
}

// Entry 0 of the account's number values, and 0 on refusal or failure. listNimbrelFiles in
// CloudFiles.cpp reads the same entry and stops listing when it is 0.
FERROX_API long long getNimbrelStorage(void) {
    if (ForkedChild::refuses()) return 0;
    try {
        return S3Utils::getDatabaseNumberValue(0);
    } catch (...) {
        printFailure("getNimbrelStorage");
        return 0;
    }
}

// Entry 1 of the same account values; a failure gives 0, the same as a real zero.
FERROX_API long long getNimbrelStorageLimit(void) {
    if (ForkedChild::refuses()) return 0;
    try {
        return S3Utils::getDatabaseNumberValue(1);
    } catch (...) {
        printFailure("getNimbrelStorageLimit");
        return 0;
    }
}

// The fallback here is 1, not 0 as for the storage numbers, both for a forked child and when the
// lookup throws.
FERROX_API int getNimbrelTier(void) {
    if (ForkedChild::refuses()) return 1;
    try {
        return S3Utils::getDatabaseTier();
    } catch (...) {
        printFailure("getNimbrelTier");
        return 1;
    }
}

FERROX_API void resetNimbrelNetwork(void) {
    if (ForkedChild::refuses()) return;
    try {
        S3Utils::resetNetwork();
    } catch (...) {
        printFailure("resetNimbrelNetwork");
    }
}
}
