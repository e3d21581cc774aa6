#pragma once
// Trust in the test authorities of two loopback servers at once (the engine
// takes one extra trust file): for tests that talk to the cloud service's
// imitation and a content server together. Declared before both servers,
// it outlives them: their ends put back the trust they found and reconnect
// the engine while its file still exists.

#include <memory>
#include <string>

class TempFile;

class JointTrust {
public:
    JointTrust();
    ~JointTrust();
    JointTrust(const JointTrust&) = delete;
    JointTrust& operator=(const JointTrust&) = delete;

    // Clients made from now on trust both PEM files (the service's API
    // clients are made anew at once).
    void trust(const std::string& firstAuthority, const std::string& secondAuthority);

private:
    std::unique_ptr<TempFile> file;
};
