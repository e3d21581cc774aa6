#pragma once
// Files that ship beside the program: the "resources" folder next to the
// folder that holds the executable (build/resources beside build/bin).

#include <string>

std::string ResourcePath(const std::string& name);
