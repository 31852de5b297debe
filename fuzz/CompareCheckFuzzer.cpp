// Damages a small database with two tables to compare, as the input says (bytes of its pages
// set, the file cut short), then asks for the checks made before a comparison writes anything:
// the command line's check of the whole request and the check of the structures a write relies
// on. A refusal (a message or a DbError) is the expected answer to a damaged file; any other
// exception, a crash, a sanitizer report or a hang is a fault in the checks.
//
// The database is written once and stays open: an input's edits go into the pages they touch,
// which the open database is told to read again (with whatever it had read from them), a cut
// is made to the file itself, whose new size the open database is told, and the pages and the
// size are put back afterwards. With its header damaged, the file is opened anew on the pages
// kept; with the header cut off, it is written and opened anew. An input that cuts nothing and
// damages no page the checks read in the sound file is not run: the checks would read what
// they read for the sound file.
#include "FuzzInput.h"
#include "core/DbError.h"
#include "db/Database.h"
#include "db/JetStorage.h"
#include "db/jet/JetDatabase.h"
#include "db/jet/NewDatabase.h"
#include "engine/CompareModule.h"

#include <algorithm>
#include <map>
#include <set>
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

// The checks of one input, on a file the open handle `held` (when given) keeps open.
void runChecks(const std::string& path, const std::shared_ptr<Database>& kept) {
    std::shared_ptr<Database> held = kept;
    if (!held) {
        try {
            held = Database::open(path, Database::Mode::ReadOnly);
        } catch (const corvane::DbError&) {
            return;
        }
    }
    // Every check below starts by reading the catalog: one that cannot be read refuses them
    // all with the same error, and is not read again for each.
    try {
        (void)held->storage().catalog();
    } catch (const corvane::DbError&) {
        return;
    }
    using corvane::engine::CompareModule;
    const CompareModule::Request requests[] = {
        {"t1", "t2", "id", {}, {}},
        {"t1", "t2", "name", {"note", "a,b"}, {"id,name"}},
    };
    for (const auto& request : requests) {
        try {
            // The command line's check opens the file as `held` was opened, then checks on it.
            (void)CompareModule::check(*held, request);
        } catch (const corvane::DbError&) {
        }
    }
    try {
        held->jet().checkBeforeWriting();
    } catch (const corvane::DbError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const corvane::fuzz::ScratchDir dir;
    static const Bytes start = templateFile(dir);
    static const std::string keptPath = [] {
        std::string p = dir.file("damaged.mdb");
        corvane::fuzz::writeWhole(p, start.data(), start.size());
        return p;
    }();
    static const corvane::fuzz::OpenFile keptFile(keptPath);
    static std::shared_ptr<Database> kept;
    if (size < 1) {
        return 0;
    }
    const std::size_t pages = start.size() / kPage;
    // Then edits of four bytes: page, offset in the page (two bytes), the new value.
    std::map<std::size_t, Bytes> touched; // page: its bytes as the input leaves them
    for (std::size_t at = 1; at + 4 <= size; at += 4) {
        const std::size_t page = data[at] % pages;
        auto it = touched.find(page);
        if (it == touched.end()) {
            it = touched
                     .emplace(page, Bytes(start.begin() + static_cast<std::ptrdiff_t>(page * kPage),
                                          start.begin() +
                                              static_cast<std::ptrdiff_t>((page + 1) * kPage)))
                     .first;
        }
        it->second[(static_cast<std::size_t>(data[at + 1]) | data[at + 2] << 8) % kPage] =
            data[at + 3];
    }
    // First byte: with its high bit, the file is cut to that many quarter pages.
    const bool cut = (data[0] & 0x80) != 0;
    const std::size_t cutSize = std::min(start.size(), std::size_t{data[0] & 0x7Fu} * kPage / 4);
    if (cut && cutSize < kPage) {
        // The header cut off: the file is written and opened anew, as any other would be.
        Bytes file = start;
        for (const auto& [page, bytes] : touched) {
            std::copy(bytes.begin(), bytes.end(),
                      file.begin() + static_cast<std::ptrdiff_t>(page * kPage));
        }
        file.resize(cutSize);
        const std::string path = dir.file("fresh.mdb");
        corvane::fuzz::writeWhole(path, file.data(), file.size());
        runChecks(path, nullptr);
        return 0;
    }
    // The pages the checks read in the sound file, the header's among them: an input that
    // damages none of them and cuts nothing changes nothing the checks read, so they would
    // only repeat the sound file's run.
    static const std::set<std::size_t> read = [] {
        // The same Pager as every opener of the file gets, traced from before the open.
        const auto pager = corvane::jet::Pager::open(keptPath, corvane::jet::Pager::Mode::ReadOnly);
        corvane::jet::Pager::ReadTrace trace(*pager);
        runChecks(keptPath, nullptr);
        std::set<std::size_t> out{0};
        for (std::uint32_t p : trace.pages()) {
            out.insert(p);
        }
        return out;
    }();
    if (!cut && std::none_of(touched.begin(), touched.end(),
                             [](const auto& t) { return read.count(t.first) != 0; })) {
        return 0;
    }
    if (!kept) {
        kept = Database::open(keptPath, Database::Mode::ReadOnly); // the sound file
    }
    corvane::jet::Pager& pager = kept->jet().pager();
    for (const auto& [page, bytes] : touched) {
        if (!cut || page * kPage < cutSize) {
            keptFile.writeAt(page * kPage, bytes.data(), bytes.size());
            pager.dropCachedPage(static_cast<std::uint32_t>(page));
        }
    }
    if (cut) {
        keptFile.resize(cutSize);
        pager.reloadSize();
    }
    // With the header damaged, the checks open the file anew (its header read again), on the
    // pages the open handle keeps.
    const bool header = touched.count(0) != 0;
    runChecks(keptPath, header ? nullptr : kept);
    if (cut) {
        keptFile.writeAt(cutSize, start.data() + cutSize, start.size() - cutSize);
        pager.reloadSize();
    }
    for (const auto& [page, bytes] : touched) {
        if (!cut || page * kPage < cutSize) {
            keptFile.writeAt(page * kPage, start.data() + page * kPage, kPage);
            pager.dropCachedPage(static_cast<std::uint32_t>(page));
        }
    }
    if (header && pager.pageSize() != kPage) {
        kept.reset(); // a damaged version byte gave the file another page size
    }
    return 0;
}
