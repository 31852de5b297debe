// The command line's writing commands on files they must refuse: damaged copies of a fixture,
// and comparisons that cannot run. A refusal is a clear message and a failing exit code, and
// the file is left byte for byte as it was, with no journal beside it.

#include "TestPaths.h"
#include "db/jet/JetDatabase.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace corvane::engine {
namespace {

namespace fs = std::filesystem;

std::vector<char> bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

std::string quotedArg(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

struct CliResult {
    int exit = -1;
    std::string output; // standard output and error together
};

CliResult runCli(const std::vector<std::string>& args) {
    std::string command = quotedArg(CORVANE_BINARY_DIR "/src/cli/corvane-cli");
    for (const auto& a : args) {
        command += " " + quotedArg(a);
    }
    command += " 2>&1";
    CliResult r;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return r;
    }
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        r.output.append(buffer, n);
    }
    int status = ::pclose(pipe);
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

void putU32(const fs::path& path, std::uint64_t offset, std::uint32_t v) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(b, 4);
}

class CommandRefusalTest : public ::testing::Test {
public:
    void SetUp() override {
        dir_ = test::scratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        file_ = dir_ / "compare-basic.mdb";
    }
    void TearDown() override { fs::remove_all(dir_); }

    void freshCopy() const {
        fs::copy_file(test::fixturesDir() / "generated" / "compare-basic.mdb", file_,
                      fs::copy_options::overwrite_existing);
        fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write);
    }
    // Where a table's definition starts in the copy.
    std::uint64_t definitionAt(const std::string& table) const {
        auto db = jet::JetDatabase::open(file_.string());
        return std::uint64_t{db->findTable(table)->defPage} * db->header().pageSize;
    }
    std::uint32_t pageCount() const {
        return jet::JetDatabase::open(file_.string())->pager().pageCount();
    }

    // Runs the command on the file as it is now and expects a refusal that changes nothing.
    void expectRefused(const std::vector<std::string>& args, const std::string& said) const {
        const auto before = bytesOf(file_);
        CliResult r = runCli(args);
        EXPECT_NE(r.exit, 0) << r.output;
        EXPECT_NE(r.output.find(said), std::string::npos) << r.output;
        EXPECT_TRUE(bytesOf(file_) == before) << "the file changed";
        EXPECT_FALSE(fs::exists(file_.string() + ".cvjournal"));
    }

    fs::path dir_;
    fs::path file_;
};

TEST_F(CommandRefusalTest, EveryWritingCommandRefusesADamagedFileAndLeavesItAsItWas) {
    // Offsets of a Jet 4 table definition: row count, column count, map of the pages.
    constexpr std::uint64_t kRowCount = 16, kColumnCount = 45, kUsedPages = 55;
    struct Damage {
        const char* name;
        std::function<void(const CommandRefusalTest&)> apply;
    };
    const Damage damages[] = {
        {"cut to half its size",
         [](const CommandRefusalTest& t) { fs::resize_file(t.file_, fs::file_size(t.file_) / 2); }},
        {"Table 1's definition claims 65535 columns",
         [](const CommandRefusalTest& t) {
             const std::uint64_t at = t.definitionAt("CustomersNew") + kColumnCount;
             putU32(t.file_, at, 0xFFFF | (std::uint32_t{0} << 16));
         }},
        {"Table 1's definition page is not one",
         [](const CommandRefusalTest& t) {
             std::fstream f(t.file_, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(static_cast<std::streamoff>(t.definitionAt("CustomersNew")));
             f.put(0x01);
         }},
        {"Table 2 claims 2^30 rows",
         [](const CommandRefusalTest& t) {
             putU32(t.file_, t.definitionAt("CustomersOld") + kRowCount, 1u << 30);
         }},
        {"Table 2 claims 2^28 rows",
         [](const CommandRefusalTest& t) {
             putU32(t.file_, t.definitionAt("CustomersOld") + kRowCount, 1u << 28);
         }},
        {"Table 2's map of pages lies beyond the end",
         [](const CommandRefusalTest& t) {
             putU32(t.file_, t.definitionAt("CustomersOld") + kUsedPages,
                    (t.pageCount() + 40) << 8);
         }},
        {"another table's map of pages lies beyond the end",
         [](const CommandRefusalTest& t) {
             putU32(t.file_, t.definitionAt("tAddress") + kUsedPages, (t.pageCount() + 3) << 8);
         }},
    };
    const std::string file = file_.string();
    const std::vector<std::vector<std::string>> commands = {
        {"compare", file, "--table1", "CustomersNew", "--table2", "CustomersOld", "--key",
         "CustID"},
        {"compare", file, "--table1", "PartsNew", "--table2", "PartsOld", "--key", "PartNo",
         "--exit"},
        {"sql", file, "INSERT INTO tAddress (ID, Street, Town) VALUES (990, 'Quay', 'Port')"},
        {"sql", file, "UPDATE PartsOld SET Price = 1"},
        {"sql", file, "DELETE FROM PartsNew"},
        {"sql", file, "CREATE TABLE tNew (a LONG)"},
        {"sql", file, "DROP TABLE TypesB"},
    };
    for (const Damage& d : damages) {
        for (const auto& command : commands) {
            SCOPED_TRACE(::testing::Message() << d.name << ": " << command[0] << " " << command[2]);
            freshCopy();
            d.apply(*this);
            expectRefused(command, "damaged");
        }
    }
}

} // namespace
} // namespace corvane::engine
