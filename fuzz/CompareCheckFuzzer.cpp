// Damages a small database with two tables to compare, as the input says (bytes of its pages
// set, the file cut short), then asks for the checks made before a comparison writes anything:
// the command line's check of the whole request and the check of the structures a write relies
// on. A refusal (a message or a DbError) is the expected answer to a damaged file; any other
// exception, a crash, a sanitizer report or a hang is a fault in the checks.
//
// The database is written once and stays open: an input's edits go into the bytes they touch,
// whose pages the open database is told to read again (with whatever it had read from them), a
// cut is made to the file itself, whose new size the open database is told, and the bytes and
// the size are put back afterwards. The open database is then asked for the catalog and every
// definition again, which takes back what it had read from the sound file, so that each input
// ends as it began. A damaged header that reads as the sound one changes nothing an open would
// see and is checked on the open database; one that reads otherwise, or a header cut off, is
// written as a file of its own and opened anew. An input that cuts nothing and damages no page
// the checks read in the sound file is not run: the checks would read what they read for the
// sound file.
//
// With CORVANE_FUZZ_CHECK_KEPT set, each input also checks that what the open database keeps
// is what a fresh read of the file gives, damaged and put back: the catalog, row for row, and
// the main parts of each definition.
#include "FuzzInput.h"
#include "KeptCheck.h"
#include "core/DbError.h"
#include "db/Database.h"
#include "db/JetStorage.h"
#include "db/jet/JetDatabase.h"
#include "db/jet/NewDatabase.h"
#include "db/jet/file/JetHeader.h"
#include "engine/CompareModule.h"

#include <algorithm>
#include <cstdlib>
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
    // Made once, not for each input.
    static const CompareModule::Request requests[] = {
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

// Whether a header page whose edits start at `from` reads as `sound` does; false when it
// cannot be read. The header is read from the bytes up to the end of its masked block (of
// either version's length): edits that all lie beyond leave it as it was.
bool readsAs(const Bytes& page, std::size_t from, const corvane::jet::DatabaseHeader& sound) {
    using corvane::jet::HeaderFormat;
    static const std::size_t readUpTo =
        HeaderFormat::kMaskedAt +
        std::max(HeaderFormat::of(corvane::jet::Format::Jet3).maskedLength,
                 HeaderFormat::of(corvane::jet::Format::Jet4).maskedLength);
    if (from >= readUpTo) {
        return true;
    }
    try {
        return corvane::jet::JetHeader::decode(page) == sound;
    } catch (const corvane::DbError&) {
        return false;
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
    static const bool checkingKept = corvane::fuzz::checkingKept();
    static const corvane::jet::DatabaseHeader soundHeader =
        corvane::jet::JetHeader::decode(Bytes(start.begin(), start.begin() + kPage));
    static std::shared_ptr<Database> kept;
    if (size < 1) {
        return 0;
    }
    const std::size_t pages = start.size() / kPage;
    // Then edits of four bytes: page, offset in the page (two bytes), the new value. Each
    // touched page holds its bytes as the input leaves them, and the span the edits cover.
    struct Touched {
        std::size_t page = 0;
        std::size_t from = 0;
        std::size_t to = 0; // one past the last byte edited
        Bytes bytes;
    };
    static std::vector<Touched> touched; // kept from one input to the next with their buffers
    std::size_t count = 0;
    for (std::size_t at = 1; at + 4 <= size; at += 4) {
        const std::size_t page = data[at] % pages;
        const std::size_t offset =
            (static_cast<std::size_t>(data[at + 1]) | data[at + 2] << 8) % kPage;
        auto t = std::find_if(touched.begin(), touched.begin() + static_cast<std::ptrdiff_t>(count),
                              [&](const Touched& x) { return x.page == page; });
        if (t == touched.begin() + static_cast<std::ptrdiff_t>(count)) {
            if (count == touched.size()) {
                touched.emplace_back();
            }
            t = touched.begin() + static_cast<std::ptrdiff_t>(count++);
            t->page = page;
            t->from = offset;
            t->to = offset + 1;
            t->bytes.assign(start.begin() + static_cast<std::ptrdiff_t>(page * kPage),
                            start.begin() + static_cast<std::ptrdiff_t>((page + 1) * kPage));
        }
        t->from = std::min(t->from, offset);
        t->to = std::max(t->to, offset + 1);
        t->bytes[offset] = data[at + 3];
    }
    const auto edits = [&] {
        return std::vector<Touched>::const_iterator(touched.begin() +
                                                    static_cast<std::ptrdiff_t>(count));
    }();
    const auto header =
        std::find_if(touched.cbegin(), edits, [](const Touched& t) { return t.page == 0; });
    // First byte: with its high bit, the file is cut to that many quarter pages.
    const bool cut = (data[0] & 0x80) != 0;
    const std::size_t cutSize = std::min(start.size(), std::size_t{data[0] & 0x7Fu} * kPage / 4);
    if ((cut && cutSize < kPage) ||
        (header != edits && !readsAs(header->bytes, header->from, soundHeader))) {
        // The header cut off or reading otherwise: the file is written and opened anew, as any
        // other would be. It is the sound file with the input's edits and cut, made from the
        // last such input's file: its edits put back and its cut filled in from the sound
        // bytes, then this input's edits written and its cut made (no whole file written).
        static const std::string path = dir.file("fresh.mdb");
        static const corvane::fuzz::OpenFile fresh(
            (corvane::fuzz::writeWhole(path, start.data(), start.size()), path));
        static std::vector<std::pair<std::size_t, std::size_t>> written; // the last: from, to
        static std::size_t freshSize = start.size();
        if (freshSize < start.size()) {
            fresh.writeAt(freshSize, start.data() + freshSize, start.size() - freshSize);
        }
        for (const auto& [from, to] : written) {
            if (from < freshSize) {
                fresh.writeAt(from, start.data() + from, to - from);
            }
        }
        written.clear();
        for (auto t = touched.cbegin(); t != edits; ++t) {
            const std::size_t at = t->page * kPage;
            fresh.writeAt(at + t->from, t->bytes.data() + t->from, t->to - t->from);
            written.emplace_back(at + t->from, at + t->to);
        }
        freshSize = cut ? cutSize : start.size();
        if (cut) {
            fresh.resize(cutSize);
        }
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
    if (!cut && std::none_of(touched.cbegin(), edits,
                             [](const Touched& t) { return read.count(t.page) != 0; })) {
        return 0;
    }
    static const std::set<std::uint32_t> catalogPages = corvane::fuzz::catalogPages(keptPath);
    if (!kept) {
        kept = Database::open(keptPath, Database::Mode::ReadOnly); // the sound file
    }
    corvane::jet::JetDatabase& jet = kept->jet();
    corvane::jet::Pager& pager = jet.pager();
    const auto inFile = [&](const Touched& t) { return !cut || t.page * kPage < cutSize; };
    for (auto t = touched.cbegin(); t != edits; ++t) {
        if (inFile(*t)) {
            keptFile.writeAt(t->page * kPage + t->from, t->bytes.data() + t->from, t->to - t->from);
            pager.dropCachedPage(static_cast<std::uint32_t>(t->page));
        }
    }
    if (cut) {
        keptFile.resize(cutSize);
        pager.reloadSize();
    }
    runChecks(keptPath, kept);
    if (checkingKept) {
        corvane::fuzz::checkKept(jet, keptPath, "damaged");
    }
    if (cut) {
        keptFile.writeAt(cutSize, start.data() + cutSize, start.size() - cutSize);
        pager.reloadSize();
    }
    bool catalogTouched = cut;
    for (auto t = touched.cbegin(); t != edits; ++t) {
        catalogTouched =
            catalogTouched || catalogPages.count(static_cast<std::uint32_t>(t->page)) != 0;
        if (inFile(*t)) {
            const std::size_t at = t->page * kPage + t->from;
            keptFile.writeAt(at, start.data() + at, t->to - t->from);
            pager.dropCachedPage(static_cast<std::uint32_t>(t->page));
        }
    }
    corvane::fuzz::settle(jet, catalogPages, catalogTouched);
    if (checkingKept) {
        corvane::fuzz::checkKept(jet, keptPath, "put back");
    }
    return 0;
}
