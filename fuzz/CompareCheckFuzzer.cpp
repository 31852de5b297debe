// Damages a small database with two tables to compare, as the input says (bytes of its pages
// set, the file cut short), then asks for the checks made before a comparison writes anything:
// the command line's check of the whole request and the check of the structures a write relies
// on. A refusal (a message or a DbError) is the expected answer to a damaged file; any other
// exception, a crash, a sanitizer report or a hang is a fault in the checks.
#include "FuzzInput.h"
#include "core/DbError.h"
#include "db/Database.h"
#include "db/jet/JetDatabase.h"
#include "db/jet/NewDatabase.h"
#include "engine/CompareModule.h"

#include <string>
#include <vector>

namespace {

using corvane::db::Database;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kPage = 4096;

// Memos kept in the row, on a page of their own and (the last) over two pages: few pages in
// all, so that each input's file is small.
std::size_t memoLength(int row) {
    return row == 5 ? 5000 : static_cast<std::size_t>(row) * 300 + 50;
}

Bytes templateFile(const corvane::fuzz::ScratchDir& dir) {
    const std::string path = dir.file("template.mdb");
    corvane::jet::NewDatabase::create(path);
    {
        auto db = Database::open(path, Database::Mode::ReadWrite);
        for (const char* t : {"t1", "t2"}) {
            db->execute(std::string("CREATE TABLE ") + t +
                        " (id LONG PRIMARY KEY, name TEXT(20), note MEMO, [a,b] DOUBLE)");
            for (int k = 0; k < 6; ++k) {
                db->execute(std::string("INSERT INTO ") + t + " VALUES (" + std::to_string(k) +
                            ", 'n" + std::to_string(k % 4) + "', '" +
                            std::string(memoLength(k), 'z') + "', " + std::to_string(k) + ")");
            }
        }
    }
    return corvane::fuzz::readWhole(path);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const corvane::fuzz::ScratchDir dir;
    static const Bytes start = templateFile(dir);
    if (size < 1) {
        return 0;
    }
    Bytes file = start;
    const std::size_t pages = file.size() / kPage;
    // First byte: with its high bit, the file is cut to that many pages (less its low bits).
    if ((data[0] & 0x80) != 0) {
        file.resize(std::min(file.size(), std::size_t{data[0] & 0x7Fu} * kPage / 4));
    }
    // Then edits of four bytes: page, offset in the page (two bytes), the new value.
    for (std::size_t at = 1; at + 4 <= size; at += 4) {
        const std::size_t offset =
            (data[at] % pages) * kPage +
            ((static_cast<std::size_t>(data[at + 1]) | data[at + 2] << 8) % kPage);
        if (offset < file.size()) {
            file[offset] = data[at + 3];
        }
    }
    const std::string path = dir.file("damaged.mdb");
    corvane::fuzz::writeWhole(path, file.data(), file.size());

    // One handle held throughout, so that the checks share one reading of the catalog.
    std::shared_ptr<Database> held;
    try {
        held = Database::open(path, Database::Mode::ReadOnly);
    } catch (const corvane::DbError&) {
        return 0;
    }
    using corvane::engine::CompareModule;
    const CompareModule::Request requests[] = {
        {"t1", "t2", "id", {}, {}},
        {"t1", "t2", "name", {"note", "a,b"}, {"id,name"}},
    };
    for (const auto& request : requests) {
        try {
            (void)CompareModule::check(path, request);
        } catch (const corvane::DbError&) {
        }
    }
    try {
        held->jet().checkBeforeWriting();
    } catch (const corvane::DbError&) {
    }
    return 0;
}
