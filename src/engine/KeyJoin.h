#pragma once

#include "core/Value.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace corvane::jet {
enum class SortOrder : std::uint8_t;
}

namespace corvane::engine {

// Which keys pair up when the two tables are joined on the key field, as the database compares
// them in a join: numbers by numeric value whatever their types (Date/Time by its day value),
// texts by the database's text sort order (letter case and trailing blanks do not count), a
// number never with a text. A Null key pairs with nothing.
//
// Every key is turned into a join form: a byte string such that two keys pair exactly when
// their forms are equal. Forms can be stored, sorted and compared with memcmp.
class KeyJoin {
public:
    // Appends to `out` the bytes that stand for a text in the join; two texts pair when their
    // bytes are equal.
    using TextKeyFunction = std::function<void(std::string_view utf8, std::string& out)>;

    // Texts compared as the given sort order of the database compares them.
    static TextKeyFunction collationKey(jet::SortOrder order);
    // A plain fallback for sort orders we have no tables for: letters folded to lower case
    // (Latin, Greek, Cyrillic), trailing blanks dropped, everything else as it is.
    static TextKeyFunction foldedKey();

    // The text keys for a database's sort order (as its header or a text column gives it): the
    // sort order's own when we have its tables, else the folded fallback.
    static TextKeyFunction forSortOrder(bool jet4, std::uint16_t sortOrderId,
                                        std::uint16_t version);

    // Uses the Jet 4 General sort order for texts.
    KeyJoin();
    explicit KeyJoin(TextKeyFunction textKey);

    // The join form of a key, written over `out`; false (and `out` empty) for a Null key.
    bool form(const Value& key, std::string& out) const;

    // The join form of a number key (of any number type, as its double), written over `out`.
    static void numberForm(double x, std::string& out);
    // The eight bytes of that form after its kind, as one word (most significant byte first):
    // their unsigned order is the numbers' order. numberFormOfBits() makes the form from them.
    static std::uint64_t numberBits(double x);
    static void numberFormOfBits(std::uint64_t bits, std::string& out);
    // The number whose word numberBits() gives (a zero as +0, a NaN as the quiet one).
    static double numberOfBits(std::uint64_t bits);

    // The join form of a Text or Memo key given as UTF-8, written over `out`.
    void textForm(std::string_view utf8, std::string& out) const;

    // True when the two keys pair up.
    bool pairs(const Value& a, const Value& b) const;

    // The first byte of a form tells its kind; a number's form is this byte and 8 more.
    static constexpr char kNumber = 'N';
    static constexpr char kText = 'T';
    static constexpr char kGuid = 'G';
    static constexpr char kBinary = 'B';
    static constexpr std::size_t kNumberFormSize = 9;

private:
    TextKeyFunction textKey_;
};

} // namespace corvane::engine
