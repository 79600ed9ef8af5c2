// The test programs' files in the temporary folder.
//
// What is easy to get wrong: the test programs of other builds on the
// machine (and ctest's parallel runs of this one) use the same temporary
// folder, and a file rewritten under a running scan reads as a changed
// mailbox, so every name carries the process's number.
#ifndef MBOXHOST_TESTS_LIB_TEMP_FILES_H
#define MBOXHOST_TESTS_LIB_TEMP_FILES_H

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace mboxhost_test {

inline std::string TempPath(const std::string &name) {
#ifdef _WIN32
    long pid = static_cast<long>(_getpid());
#else
    long pid = static_cast<long>(getpid());
#endif
    return ::testing::TempDir() + "mboxhost_lib_" + std::to_string(pid) + "_" + name;
}

inline std::string WriteFile(const std::string &name, const std::string &bytes) {
    std::string path = TempPath(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

}  // namespace mboxhost_test

#endif
