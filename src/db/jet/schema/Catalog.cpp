#include "db/jet/schema/Catalog.h"

#include "db/jet/index/TextCollation.h"
#include "db/jet/rows/RowDecoder.h"
#include "db/jet/rows/RowWalker.h"
#include "db/jet/schema/NameFold.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace corvane::jet {

std::vector<CatalogEntry> Catalog::read(Pager& pager, Format format, const TextCodec& codec,
                                        const LongValueReader& longValues) {
    return read(pager, format, codec, longValues, definition(pager, format, codec));
}

TableLayout Catalog::definition(Pager& pager, Format format, const TextCodec& codec) {
    TableLayoutParser parser(pager, format, codec);
    return parser.read(kCatalogPage, "MSysObjects");
}

std::vector<CatalogEntry> Catalog::read(Pager& pager, Format format, const TextCodec& codec,
                                        const LongValueReader& longValues, const TableLayout& def) {
    const int id = def.findColumn("Id");
    const int parent = def.findColumn("ParentId");
    const int name = def.findColumn("Name");
    const int type = def.findColumn("Type");
    const int flags = def.findColumn("Flags");
    const int properties = def.findColumn("LvProp");
    if (id < 0 || parent < 0 || name < 0 || type < 0 || flags < 0) {
        ByteView::corrupt("the system catalog lacks one of its fields");
    }
    // The values below are read as these types; a definition that says otherwise is damaged.
    const auto typeOf = [&](int column) {
        return def.columns[static_cast<std::size_t>(column)].type;
    };
    if (typeOf(id) != dbLong || typeOf(parent) != dbLong || typeOf(name) != dbText ||
        typeOf(type) != dbInteger || typeOf(flags) != dbLong) {
        ByteView::corrupt("a field of the system catalog has the wrong type");
    }
    RowDecoder decoder(def, format, codec, longValues);
    RowWalker walker(pager, format, def);
    const std::vector<int> wanted{id, parent, name, type, flags};
    const std::vector<int> wantedProperties{properties};

    std::vector<CatalogEntry> out;
    std::vector<Value> values;
    std::vector<Value> block;
    ByteView bytes;
    std::uint32_t page = 0;
    std::uint16_t rowNo = 0;
    while (walker.next(bytes, page, rowNo)) {
        decoder.decode(bytes, wanted, values);
        if (values[0].isNull() || values[2].isNull() || values[3].isNull()) {
            continue;
        }
        auto objType = static_cast<std::uint16_t>(values[3].asInt() & 0x7F);
        if (objType != kLocalTable) {
            continue;
        }
        CatalogEntry e;
        e.id = static_cast<std::int32_t>(values[0].asInt());
        e.name = values[2].asText();
        e.type = objType;
        e.flags = values[4].isNull() ? 0 : static_cast<std::uint32_t>(values[4].asInt());
        e.defPage = static_cast<std::uint32_t>(e.id) & 0x00FFFFFFu;
        e.parentId = values[1].isNull() ? 0 : static_cast<std::int32_t>(values[1].asInt());
        e.system = (e.flags & (kSystemFlag | kHiddenFlag)) != 0;
        e.catalogRow = RowId{page, rowNo};
        if (properties >= 0) {
            // A damaged property value spoils only its own table, not the whole catalog.
            try {
                decoder.decode(bytes, wantedProperties, block);
                if (block[0].type() == ValueType::Binary) {
                    e.properties = block[0].asBytes();
                }
            } catch (const DbError&) {
                e.propertiesUnreadable = true;
            }
        }
        out.push_back(std::move(e));
    }
    sort(out, format);
    return out;
}

void Catalog::sort(std::vector<CatalogEntry>& entries, Format format) {
    const TextCollation collation(format == Format::Jet4 ? SortOrder::GeneralLegacy
                                                         : SortOrder::General97);
    // Each name's key made once, not once per comparison, all of them into one buffer; the
    // folds that break the rare ties are made when needed.
    struct Sorted {
        std::size_t at;
        std::size_t keyFrom;
        std::size_t keyLength;
        bool exact;
    };
    std::string keys;
    std::vector<Sorted> order;
    order.reserve(entries.size());
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const std::size_t from = keys.size();
        const bool exact = collation.appendKey(entries[k].name, keys);
        order.push_back({k, from, keys.size() - from, exact});
    }
    const std::string_view allKeys(keys);
    std::stable_sort(order.begin(), order.end(), [&](const Sorted& a, const Sorted& b) {
        const CatalogEntry& ea = entries[a.at];
        const CatalogEntry& eb = entries[b.at];
        if (ea.parentId != eb.parentId) {
            return ea.parentId < eb.parentId;
        }
        int c = 0;
        if (a.exact && b.exact) {
            // Compared as unsigned bytes, as the keys' bytes are.
            const int r = allKeys.substr(a.keyFrom, a.keyLength)
                              .compare(allKeys.substr(b.keyFrom, b.keyLength));
            c = r < 0 ? -1 : (r > 0 ? 1 : 0);
        } else {
            c = collation.compare(ea.name, eb.name);
        }
        if (c != 0) {
            return c < 0;
        }
        return NameFold::compare(ea.name, eb.name) < 0;
    });
    std::vector<CatalogEntry> sorted;
    sorted.reserve(entries.size());
    for (const Sorted& s : order) {
        sorted.push_back(std::move(entries[s.at]));
    }
    entries = std::move(sorted);
}

} // namespace corvane::jet
