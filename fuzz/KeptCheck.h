#pragma once

// For the targets that keep a database open from one input to the next: a check that what it
// keeps from one read to the next (the catalog and the table definitions) is what the file
// holds, set beside a fresh read of the same file, made after each input when
// CORVANE_FUZZ_CHECK_KEPT is set (CI's short run does; it costs several times the input
// itself); and the end of each input, which brings back what the sound file gave.

#include "core/DbError.h"
#include "db/jet/JetDatabase.h"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

namespace corvane::fuzz {

inline bool checkingKept() {
    return std::getenv("CORVANE_FUZZ_CHECK_KEPT") != nullptr;
}

// The parts of a definition a check relies on, as text, to set beside a fresh read.
inline std::string outline(const corvane::jet::TableLayout& t) {
    std::ostringstream out;
    out << t.name << ' ' << t.defPage << ' ' << t.rowCount << ' ' << t.usedPagesRow << ' '
        << t.freePagesRow << ' ' << t.indexes.size();
    for (std::uint32_t p : t.defPages) {
        out << " p" << p;
    }
    for (const auto& c : t.columns) {
        out << " c" << c.name << ':' << int{c.type} << ':' << c.number << ':' << c.length << ':'
            << int{c.flags} << ':' << c.required << c.allowZeroLength << c.zeroLengthChecked;
    }
    for (const auto& r : t.realIndexes) {
        out << " i" << r.firstPage << ':' << r.usedPagesRow << ':' << int{r.flags};
        for (const auto& c : r.columns) {
            out << ':' << c.column << c.ascending;
        }
    }
    return out.str();
}

// What `db` gives for the catalog and each definition (or the error it gives), as text.
inline std::string everything(corvane::jet::JetDatabase& db) {
    std::ostringstream out;
    try {
        const auto& entries = db.tables();
        for (const auto& e : entries) {
            out << e.name << ' ' << e.id << ' ' << e.parentId << ' ' << e.type << ' ' << e.flags
                << ' ' << e.defPage << ' ' << e.system << ' ' << e.catalogRow.page << ':'
                << e.catalogRow.row << ' ' << e.propertiesUnreadable << ' '
                << std::string(e.properties.begin(), e.properties.end()) << '\n';
        }
        for (const auto& e : entries) {
            try {
                out << outline(*db.tableDef(e)) << '\n';
            } catch (const corvane::DbError& error) {
                out << "refused: " << error.what() << '\n';
            }
        }
    } catch (const corvane::DbError& error) {
        out << "refused: " << error.what() << '\n';
    }
    return out.str();
}

// Aborts when what `kept` keeps differs from a fresh read of the same file: a database opened
// anew on the same pages, which has read nothing before.
inline void checkKept(corvane::jet::JetDatabase& kept, const std::string& path, const char* when) {
    const std::string held = everything(kept);
    std::string fresh;
    try {
        fresh = everything(*corvane::jet::JetDatabase::open(path));
    } catch (const corvane::DbError& error) {
        fresh = std::string("refused: ") + error.what() + '\n';
        if (held.rfind("refused: ", 0) == 0) {
            return; // both refuse; the open's message names the file
        }
    }
    if (held != fresh) {
        std::fprintf(stderr,
                     "the open database keeps what the file no longer holds (%s):\n"
                     "kept:\n%s\nread afresh:\n%s\n",
                     when, held.c_str(), fresh.c_str());
        std::abort();
    }
}

// The pages the catalog of the file at `path` is read from.
inline std::set<std::uint32_t> catalogPages(const std::string& path) {
    const auto pager = jet::Pager::open(path, jet::Pager::Mode::ReadOnly);
    jet::Pager::ReadTrace trace(*pager);
    (void)jet::JetDatabase::open(path);
    const std::vector<std::uint32_t> pages = trace.pages();
    return {pages.begin(), pages.end()};
}

// Asks `db`, its damaged pages put back, for the catalog and every definition, which takes back
// what it read from the sound file and lets go of what it read from the damaged one, so that
// an input ends holding what it began with (libFuzzer runs an input that ends holding more a
// second time, to look for leaks). A catalog read from damaged pages is still held for callers
// that may be walking it until the next catalog is dropped: with `catalogDamaged`, a page of
// the sound catalog (one of `catalogPages`) is told of once more, so that it goes.
inline void settle(jet::JetDatabase& db, const std::set<std::uint32_t>& catalogPages,
                   bool catalogDamaged) {
    const auto ask = [&db] {
        try {
            for (const auto& e : db.tables()) {
                try {
                    (void)db.tableDef(e);
                } catch (const DbError&) {
                }
            }
        } catch (const DbError&) {
        }
    };
    ask();
    if (catalogDamaged && !catalogPages.empty()) {
        db.pager().dropCachedPage(*catalogPages.begin());
        ask();
    }
}

} // namespace corvane::fuzz
