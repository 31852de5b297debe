// Feeds arbitrary bytes to the Jet reader as a database file: open it, list the tables, read
// every table definition and decode every column of every row. A DbError is the expected
// answer to a damaged file; any other exception, a crash, a sanitizer report or a hang is a
// fault in the reader.
#include "core/DbError.h"
#include "db/jet/JetDatabase.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// Rows decoded per table at most: a damaged row count or page chain must not make one input
// run for minutes, and a few thousand rows reach every page kind the fixtures have.
constexpr std::size_t kMaxRowsPerTable = 20000;

// The file each input is written to, removed when the fuzzer ends.
class InputFile {
public:
    InputFile() {
        const char* dir = std::getenv("CORVANE_FUZZ_TMP");
        std::string base = dir ? dir : (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
        path_ = base + "/corvane-fuzz-" + std::to_string(getpid()) + ".mdb";
    }
    ~InputFile() { ::unlink(path_.c_str()); }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

bool writeInput(const std::string& path, const std::uint8_t* data, std::size_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        return false;
    }
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return ::close(fd) == 0;
}

// Touches the decoded value so that the decoding cannot be skipped.
std::size_t weigh(const corvane::Value& v) {
    switch (v.type()) {
    case corvane::ValueType::Text:
    case corvane::ValueType::Memo:
        return v.asText().size();
    case corvane::ValueType::Binary:
        return v.asBytes().size();
    case corvane::ValueType::Decimal:
        return v.asDecimal().toString().size();
    case corvane::ValueType::Null:
        return 0;
    default:
        return v.debugString().size();
    }
}

void readEverything(const std::string& path) {
    auto db = corvane::jet::JetDatabase::open(path);
    std::size_t weight = 0;
    for (const auto& entry : db->tables()) {
        try {
            auto def = db->tableDef(entry);
            if (!def) {
                continue;
            }
            auto scan = db->scan(def);
            for (std::size_t rows = 0; rows < kMaxRowsPerTable && scan.next(); ++rows) {
                for (std::size_t c = 0; c < def->columns.size(); ++c) {
                    weight += weigh(scan.value(c));
                }
            }
        } catch (const corvane::DbError&) {
            // A damaged table; the others may still be readable.
        }
    }
    if (weight == 1) {
        std::fputc(0, stderr); // keeps `weight` alive
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const InputFile file;
    const std::string& path = file.path();
    if (!writeInput(path, data, size)) {
        std::perror("cannot write the fuzz input file");
        std::abort();
    }
    try {
        readEverything(path);
    } catch (const corvane::DbError&) {
        // Refused as damaged: the right answer.
    }
    return 0;
}
