#pragma once

// The independent readers the tests check written files with (mdb-reader through the scripts
// in test-tools, mdbtools' commands), and the command line; each test that needs them is
// skipped where they are not installed, except in CI, where their absence is a failure.

#include "TestPaths.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace corvane::test {

// Output of a shell command (its standard error dropped), and whether it exited with 0.
inline bool runCommand(const std::string& command, std::string& output) {
    output.clear();
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) {
        return false;
    }
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        output.append(buffer.data(), n);
    }
    return ::pclose(pipe) == 0;
}

inline bool inCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

inline bool haveCommand(const std::string& name) {
    return std::system(("command -v '" + name + "' >/dev/null 2>&1").c_str()) == 0;
}

inline std::filesystem::path testTools() {
    return sourceDir() / "test-tools";
}

inline std::string mdbDumpScript() {
    return (testTools() / "mdb-dump.mjs").string();
}

inline std::string cliPath() {
    return std::string(CORVANE_BINARY_DIR) + "/src/cli/corvane-cli";
}

// node and the pinned mdb-reader.
inline bool haveMdbReader() {
    return haveCommand("node") &&
           std::filesystem::exists(testTools() / "node_modules" / "mdb-reader");
}

// mdb-reader, mdbtools and the command line.
inline bool readersAvailable() {
    return haveMdbReader() && haveCommand("mdb-count") && std::filesystem::exists(cliPath());
}

// test-tools/oracle-compare.mjs over the files: mdb-reader's values and mdbtools' row counts
// against ours, table by table; its report goes to `log`. True when they all agree.
inline bool oracleAgrees(const std::vector<std::filesystem::path>& files,
                         const std::filesystem::path& log) {
    std::string command =
        "node '" + (testTools() / "oracle-compare.mjs").string() + "' '" + cliPath() + "'";
    for (const auto& f : files) {
        command += " '" + f.string() + "'";
    }
    command += " >'" + log.string() + "' 2>&1";
    return std::system(command.c_str()) == 0;
}

// Expects mdb-reader and mdbtools to read `files` as we do (oracleAgrees, its report beside the
// first file); where they are not installed this checks nothing, except in CI, where it fails.
inline void expectOtherReadersAgree(const std::vector<std::filesystem::path>& files) {
    if (!readersAvailable()) {
        if (inCi()) {
            ADD_FAILURE() << "mdb-reader, mdbtools or corvane-cli missing in CI";
        }
        return;
    }
    const std::filesystem::path log = files.front().string() + ".oracle";
    EXPECT_TRUE(oracleAgrees(files, log)) << "see " << log;
}

} // namespace corvane::test

// Skips the test unless `present`, or fails it in CI; `what` names the tools.
#define CORVANE_REQUIRE_TOOLS(present, what)                                                       \
    do {                                                                                           \
        if (!(present)) {                                                                          \
            if (corvane::test::inCi()) {                                                           \
                FAIL() << what << " missing in CI";                                                \
            }                                                                                      \
            GTEST_SKIP() << what << " not installed";                                              \
        }                                                                                          \
    } while (false)

#define CORVANE_REQUIRE_READERS()                                                                  \
    CORVANE_REQUIRE_TOOLS(corvane::test::readersAvailable(), "mdb-reader, mdbtools or "            \
                                                             "corvane-cli")
