#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::jet {

// The text sort orders whose index keys we can build.
enum class SortOrder : std::uint8_t {
    GeneralLegacy, // Jet 4 "General" (1033, version 0)
    General97,     // Jet 3 "General" (Access 97)
};

// A text index key: the code bytes Access stores for a text (without the entry's flag byte).
struct TextKey {
    std::vector<std::uint8_t> bytes;
    // False when the text held characters the sort order has no exact code for (characters
    // outside Windows-1252 for General 97, UTF-16 surrogate pairs, invalid UTF-8). The bytes
    // are then our best guess and must not be written into an index.
    bool exact = true;
};

// Text keys, equality and ordering as a database's sort order sees them: letter case and
// trailing blanks do not count, accents count after the letters, some characters are ignored.
class TextCollation {
public:
    explicit TextCollation(SortOrder order = SortOrder::GeneralLegacy) : order_(order) {}

    // The order a text column uses, from the file format and the column's sort order id and
    // version. Throws DbError(NotSupported) for orders other than General.
    static SortOrder sortOrderFor(bool jet4, std::uint16_t sortOrderId, std::uint16_t version);

    SortOrder order() const { return order_; }

    // The key of a UTF-8 text as an index column stores it, ascending or descending. Only the
    // first 255 characters count, and trailing blanks are dropped.
    TextKey indexKey(std::string_view utf8, bool ascending = true) const;

    // Appends the ascending key of a UTF-8 text (as indexKey() makes it) to `out`, without
    // allocating for plain ASCII texts; returns whether the key is exact.
    bool appendKey(std::string_view utf8, std::string& out) const;

    // The ascending key; throws DbError(NotSupported) when the text cannot be encoded exactly.
    std::vector<std::uint8_t> sortKey(std::string_view utf8) const;

    // -1, 0 or 1 as the sort order places a before, level with or after b. Never throws: when a
    // text cannot be encoded exactly, texts with equal keys are told apart by their code points,
    // so that characters the order does not know are never taken for one another.
    int compare(std::string_view a, std::string_view b) const;
    bool equal(std::string_view a, std::string_view b) const { return compare(a, b) == 0; }

    // Most characters of a text that take part in a key.
    static constexpr std::size_t kMaxKeyCharacters = 255;

private:
    SortOrder order_;
};

} // namespace corvane::jet
