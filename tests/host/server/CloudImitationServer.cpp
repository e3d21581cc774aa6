// The loopback imitation of the cloud service as a program of its own, for
// hosts linked to libFerroxEngine.so, which cannot hold the imitation (it is
// built on the static engine). It prints its origin and the file of its test
// authority on one line, then answers until its standard input ends.

#include <cstdio>
#include <iostream>
#include <string>

#include "support/CloudServiceImitation.h"

int main() {
    CloudServiceImitation service;
    std::cout << service.origin() << " " << service.authorityFile() << std::endl;
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    return 0;
}
