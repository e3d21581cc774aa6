#pragma once
// Makes a temporary file readable but not writable for this process, also
// when the tests run as root (root ignores permission bits, so the process
// gives up root for good). Call it only in a child process, e.g. inside
// EXPECT_EXIT or a ChildProgram, since the change cannot be undone.

#include "support/TempFile.h"

// True when the file can now be opened for reading but not for writing.
bool loseWriteAccess(const TempFile& file);
bool loseWriteAccess(const std::string& path);
