#pragma once

#include "core/Value.h"
#include "db/jet/file/ByteView.h"
#include "db/jet/rows/TextCodec.h"
#include "db/jet/schema/TableLayout.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::jet {

// One stored property: its name, type (a column type code), flag byte and value.
struct Property {
    std::string name;
    std::uint8_t type = 0;
    std::uint8_t flag = 0; // 0x01 for the properties the engine itself defines
    Value value;
};

// The properties of one object of a table: the table itself (an unnamed list) or one field.
struct PropertyList {
    std::string name; // the field's name; empty for the table's own list
    std::uint16_t kind = 0;
    std::vector<Property> properties;

    // The property of that name, matched without regard to letter case; null when absent.
    const Property* find(std::string_view property) const;
};

// The property block of a catalog row (MSysObjects.LvProp): Required, AllowZeroLength,
// DefaultValue, Description, Format and the other properties of a table and its fields.
//
// Layout: a 4-byte tag ("MR2\0" in Jet 4, "KKD\0" in Jet 3), then chunks, each a 4-byte length
// (counting its own 6-byte head) and a 2-byte kind. A 0x80 chunk is the pool of property
// names (2-byte byte length, then the name's text); the others are value lists (0x00 the
// table's own, 0x01 a field's): a name part (4-byte length counting itself, then the object's
// name with a 2-byte byte length; empty for the table), then entries of a 2-byte length
// counting itself, a flag byte, the value's type, a 2-byte index into the name pool, a 2-byte
// value size and the value. Names and text values are the database's text form.
//
// A block whose tag or chunk framing is broken, or whose name pool is unreadable, is refused
// with DbError(CorruptDatabase). Damage inside one value list costs only that list's broken
// part: an unreadable list is left out, an entry naming no pooled name or with a value that
// does not fit its type is skipped, an entry whose length runs past its list ends that list.
class PropertyBlock {
public:
    static constexpr std::uint16_t kNamePool = 0x80;
    static constexpr std::uint16_t kTableList = 0x00;
    static constexpr std::uint16_t kFieldList = 0x01;

    // An empty input is an empty block (no properties).
    static PropertyBlock parse(ByteView bytes, const TextCodec& codec);
    // The block without the value lists of field `field` (matched without regard to letter
    // case); every other chunk, the name pool included, is kept byte for byte. Empty when no
    // value list is left. The framing is checked as parse checks it.
    static std::vector<std::uint8_t> withoutField(ByteView bytes, const TextCodec& codec,
                                                  std::string_view field);

    const std::vector<std::string>& names() const { return names_; }
    // Value lists in stored order; lists of one kind and name (without regard to letter case)
    // are merged, a later value replacing an earlier one.
    const std::vector<PropertyList>& lists() const { return lists_; }
    bool empty() const { return lists_.empty(); }

    const PropertyList* table() const;
    // A field's list, matched without regard to letter case; null when the field has none.
    const PropertyList* field(std::string_view name) const;
    // A field's Yes/No property; `otherwise` when it is absent or not a Yes/No value.
    bool fieldFlag(std::string_view field, std::string_view property, bool otherwise = false) const;

    // Sets each column's `required` and `allowZeroLength` from its list (false where absent),
    // and `zeroLengthChecked` where AllowZeroLength is present.
    void applyTo(TableLayout& table) const;

private:
    void add(PropertyList list);

    std::vector<std::string> names_;
    std::vector<PropertyList> lists_;
};

} // namespace corvane::jet
