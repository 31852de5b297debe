#pragma once

// Helpers shared by the Pager tests: files of recognizable pages, and running code in a child
// process (a second process, or one that dies in the middle of a commit).

#include "db/jet/file/Pager.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace corvane::test {

inline constexpr std::uint32_t kPage = 4096;

// Page `page` as written by transaction `txn`: both numbers up front, then a pattern of both.
inline std::vector<std::uint8_t> pattern(std::uint32_t txn, std::uint32_t page,
                                         std::uint32_t size = kPage) {
    std::vector<std::uint8_t> out(size);
    for (std::uint32_t i = 0; i < size; ++i) {
        out[i] = static_cast<std::uint8_t>(txn * 31 + page * 7 + i);
    }
    for (int b = 0; b < 4; ++b) {
        out[b] = static_cast<std::uint8_t>(txn >> (8 * b));
        out[4 + b] = static_cast<std::uint8_t>(page >> (8 * b));
    }
    return out;
}

inline std::uint32_t txnOf(const std::vector<std::uint8_t>& page) {
    return static_cast<std::uint32_t>(page[0]) | static_cast<std::uint32_t>(page[1]) << 8 |
           static_cast<std::uint32_t>(page[2]) << 16 | static_cast<std::uint32_t>(page[3]) << 24;
}

inline std::vector<std::uint8_t> fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A file of `pages` pages, page p holding pattern(txn, p), plus `tail` stray bytes.
inline std::vector<std::uint8_t> makePageFile(const std::filesystem::path& path,
                                              std::uint32_t pages, std::uint32_t txn = 0,
                                              std::uint32_t tail = 0) {
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t p = 0; p < pages; ++p) {
        auto page = pattern(txn, p);
        bytes.insert(bytes.end(), page.begin(), page.end());
    }
    auto extra = pattern(txn + 1000, pages);
    bytes.insert(bytes.end(), extra.begin(), extra.begin() + tail);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// Runs body in a forked child and returns its exit code (or 128 + signal). The child never
// returns into the test framework.
inline int runInChild(const std::function<int()>& body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        int code = 100;
        try {
            code = body();
        } catch (...) {
            code = 101;
        }
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The name of a step of a commit, for test names and messages.
inline std::string commitStepName(jet::Pager::CommitStep s) {
    using Step = jet::Pager::CommitStep;
    switch (s) {
    case Step::PagesReady:
        return "PagesReady";
    case Step::JournalWritten:
        return "JournalWritten";
    case Step::JournalSynced:
        return "JournalSynced";
    case Step::PagesHalfWritten:
        return "PagesHalfWritten";
    case Step::PagesWritten:
        return "PagesWritten";
    case Step::FileSynced:
        return "FileSynced";
    case Step::JournalRemoved:
        return "JournalRemoved";
    }
    return "?";
}

} // namespace corvane::test
