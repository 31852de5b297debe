#pragma once

#include "db/jet/JetDatabase.h"

#include <cstdint>
#include <string>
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
class SpaceChecker {
public:
    struct Report {
        std::vector<std::string> problems;
        std::vector<std::uint32_t> unclaimed; // in use by the global map, claimed by nothing
        std::vector<std::uint32_t> freePages; // free by the global map
        std::vector<std::string> skipped;     // tables left out: name, then why
    };
    static Report check(JetDatabase& db);
};

} // namespace corvane::jet
