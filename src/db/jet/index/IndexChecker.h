#pragma once

#include "db/jet/JetDatabase.h"
#include "db/jet/schema/TableLayout.h"

#include <string>
#include <vector>

namespace corvane::jet {

// Checks that the indexes of a table are exactly what its rows give, laid out as Access lays
// them out. For every physical index:
// - its entries, read from the root down, are the keys built from the rows, in key order and
//   each pointing at its row (no entry missing, none left over; none for a row whose fields are
//   all Null in an "ignore nulls" index);
// - a unique index holds no key twice (entries whose fields are all Null aside), a primary key
//   or required index no Null;
// - every page is an index page of this table, with its free space and entry bitmask right;
//   the pages of each level are linked to their neighbours in order (previous, next), an
//   intermediate entry repeats the last entry below its child and the last child is the tail,
//   and all leaves lie at one depth;
// - the index's usage map holds exactly the tree's pages, none of them free in the global map.
class IndexChecker {
public:
    // One text per problem found; empty when all is right.
    static std::vector<std::string> check(JetDatabase& db, const TableLayout& table);
    // Every local table of the catalog, system tables included.
    static std::vector<std::string> checkAll(JetDatabase& db);
};

} // namespace corvane::jet
