#pragma once

#include "db/jet/JetDatabase.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace corvane::jet {

// Checks how the pages of a Jet file (either version) are accounted for. Every page something uses
// is claimed: the header and the global usage map (with its bitmap pages), each local table's
// definition pages, the pages holding its usage map rows and their bitmap pages, the pages its
// data, index and long-value column maps list, and the long-value pages its live rows point to.
// Problems:
// - a claimed page the global map counts as free, or one beyond the end of the file;
// - a page two tables claim (a page of usage map rows may hold the maps of several tables);
// - a page in a table's data map that is not a data page of that table, a page in its
//   free-space map that its data map does not list, a live row's long value on a page that is
//   not a long-value page.
// Pages in use that nothing claims are listed apart: Access itself leaves some behind until
// the file is compacted (long-value pages of deleted rows), so they are a leak to compare,
// not an error in themselves. So are tables whose usage maps cannot be read at all (Access
// lists some system tables whose maps were never written).
//
// A checker that lives on across runs keeps what it found of each table, with the pages it
// read for it, and takes that again in a later run when the Pager told of no change to any of
// those pages since, the file has the same number of pages as then (what was found at the last
// two sizes is kept) and the table's definition is the one it had: a run after a change of a
// few rows reads only the tables the change touched. It must not outlive the database.
class SpaceChecker : private Pager::ChangeListener {
public:
    struct Report {
        std::vector<std::string> problems;
        std::vector<std::uint32_t> unclaimed; // in use by the global map, claimed by nothing
        std::vector<std::uint32_t> freePages; // free by the global map
        std::vector<std::string> skipped;     // tables left out: name, then why
    };
    // One run on a checker of its own.
    static Report check(JetDatabase& db);

    explicit SpaceChecker(JetDatabase& db);
    ~SpaceChecker() override;
    SpaceChecker(const SpaceChecker&) = delete;
    SpaceChecker& operator=(const SpaceChecker&) = delete;

    Report run();

    // Room the table checks use again map after map, row after row and run after run.
    struct Scratch;

private:
    struct TableClaims;

    void pageChanged(std::uint32_t n) noexcept override;
    void sizeChanged(std::uint32_t, bool) noexcept override {}
    void everythingChanged() noexcept override { everything_ = true; }
    bool stillHolds(const TableClaims& kept, const CatalogEntry& entry);

    JetDatabase& db_;
    // By definition page and the number of pages the file had.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::shared_ptr<const TableClaims>> kept_;
    std::vector<std::uint32_t> sizes_;   // the last sizes run at, latest first
    std::vector<std::uint32_t> changed_; // pages changed since the last run, unsorted
    bool everything_ = false;            // or any page
    std::unique_ptr<Scratch> scratch_;
};

} // namespace corvane::jet
