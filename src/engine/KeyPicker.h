#pragma once

#include "db/jet/JetDatabase.h"
#include "engine/KeyJoin.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace corvane::engine {

// Picks the rows of a table whose key is among many wanted ones, in one pass over the table's
// pages: worker threads each take stretches of pages into buffers of their own, decode the key
// of every row and keep only the rows wanted, so the calling thread gets the few rows found and
// nothing else, with the fields asked for already decoded.
class KeyPicker {
public:
    // How a row's key is told: by its join form (KeyJoin::form, the way the comparison pairs
    // keys) or by its key text (KeyText::of, the way the result lists spell keys).
    enum class By { JoinForm, KeyText };

    struct Picked {
        std::uint64_t row = 0;     // jet::RowId::handle()
        std::size_t want = 0;      // the value `wanted` maps the key's form or text to
        std::vector<Value> values; // the key, then the fields at `columns`
    };

    // The rows whose key `wanted` maps to a number, in no set order, each with its key and the
    // fields at `columns` (positions of TableLayout::columns). `threads` 0 chooses from the
    // machine's cores.
    static std::vector<Picked> pick(jet::JetDatabase& db, const jet::TableLayout& table,
                                    int keyPosition, const std::vector<int>& columns, By by,
                                    const KeyJoin& join,
                                    const std::unordered_map<std::string, std::size_t>& wanted,
                                    unsigned threads = 0);
};

} // namespace corvane::engine
