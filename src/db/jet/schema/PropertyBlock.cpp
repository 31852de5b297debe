#include "db/jet/schema/PropertyBlock.h"

#include "db/jet/rows/RowDecoder.h"
#include "db/jet/schema/NameFold.h"

#include <cstring>
#include <optional>

namespace corvane::jet {

namespace {

constexpr std::size_t kTagSize = 4;
constexpr std::size_t kChunkHead = 6; // length, kind
constexpr std::size_t kEntryHead = 8; // length, flag, type, name index, value size
constexpr std::size_t kNamePartHead = 4;

bool knownTag(ByteView bytes) {
    static constexpr std::uint8_t kJet4[kTagSize] = {'M', 'R', '2', 0};
    static constexpr std::uint8_t kJet3[kTagSize] = {'K', 'K', 'D', 0};
    return bytes.size() >= kTagSize && (std::memcmp(bytes.data(), kJet4, kTagSize) == 0 ||
                                        std::memcmp(bytes.data(), kJet3, kTagSize) == 0);
}

// A name as the pool and the name parts keep it: byte length, then text.
std::string readName(ByteView part, std::size_t& pos, const TextCodec& codec) {
    std::size_t length = part.u16(pos);
    ByteView text = part.sub(pos + 2, length);
    pos += 2 + length;
    return codec.decode(text);
}

// The value of one entry, or nothing when its bytes do not fit its type.
std::optional<Value> decodeValue(std::uint8_t type, ByteView d, const TextCodec& codec) {
    switch (type) {
    case dbBoolean:
        if (d.size() < 1) {
            return std::nullopt;
        }
        return Value::boolean(d.u8(0) != 0);
    case dbByte:
    case dbInteger:
    case dbLong:
    case dbCurrency:
    case dbSingle:
    case dbDouble:
    case dbDate:
    case dbGUID:
        return RowDecoder::fixedValue(type, d);
    case dbText:
        return Value::text(codec.decode(d));
    case dbMemo:
        // A property's Memo is held in the entry itself, not in a long-value page.
        return Value::memo(codec.decode(d));
    default:
        // Binary, OLE (held in the entry too) and kinds we do not interpret: their bytes.
        return Value::binary(d.toVector());
    }
}

// The chunks of a block after its tag, each checked to lie whole within the block, one at a
// time: a damaged chunk is found when the walk reaches it.
class ChunkWalk {
public:
    struct Chunk {
        std::uint16_t kind = 0;
        std::size_t at = 0;     // where its head starts in the block
        std::size_t length = 0; // head included
        ByteView body;
    };

    explicit ChunkWalk(ByteView bytes) : bytes_(bytes) {}

    bool next(Chunk& c) {
        if (pos_ >= bytes_.size()) {
            return false;
        }
        if (!bytes_.contains(pos_, kChunkHead)) {
            ByteView::corrupt("a property block ends inside a chunk header");
        }
        c.at = pos_;
        c.length = bytes_.u32(pos_);
        c.kind = bytes_.u16(pos_ + 4);
        if (c.length < kChunkHead || !bytes_.contains(pos_, c.length)) {
            ByteView::corrupt("a property chunk's length does not fit its block");
        }
        c.body = bytes_.sub(pos_ + kChunkHead, c.length - kChunkHead);
        pos_ += c.length;
        return true;
    }

private:
    ByteView bytes_;
    std::size_t pos_ = kTagSize;
};

} // namespace

std::vector<std::uint8_t> PropertyBlock::withoutField(ByteView bytes, const TextCodec& codec,
                                                      std::string_view field) {
    std::vector<std::uint8_t> out;
    if (bytes.empty()) {
        return out;
    }
    if (!knownTag(bytes)) {
        ByteView::corrupt("a property block does not start with a known tag");
    }
    out.assign(bytes.data(), bytes.data() + kTagSize);
    bool anyList = false;
    ChunkWalk walk(bytes);
    for (ChunkWalk::Chunk c; walk.next(c);) {
        const std::uint16_t kind = c.kind;
        const ByteView chunk = c.body;
        bool drop = false;
        if (kind == kFieldList && chunk.contains(0, kNamePartHead + 2)) {
            const std::size_t partLength = chunk.u32(0);
            std::size_t namePos = kNamePartHead;
            if (partLength >= kNamePartHead + 2 && chunk.contains(0, partLength) &&
                chunk.contains(namePos + 2, chunk.u16(namePos))) {
                drop = NameFold::equal(readName(chunk, namePos, codec), field);
            }
        }
        if (!drop) {
            const std::uint8_t* at = bytes.data() + c.at;
            out.insert(out.end(), at, at + c.length);
            anyList = anyList || kind != kNamePool;
        }
    }
    if (!anyList) {
        out.clear();
    }
    return out;
}

const Property* PropertyList::find(std::string_view property) const {
    for (const auto& p : properties) {
        if (NameFold::equal(p.name, property)) {
            return &p;
        }
    }
    return nullptr;
}

PropertyBlock PropertyBlock::parse(ByteView bytes, const TextCodec& codec) {
    PropertyBlock block;
    if (bytes.empty()) {
        return block;
    }
    if (!knownTag(bytes)) {
        ByteView::corrupt("a property block does not start with a known tag");
    }
    bool havePool = false;
    ChunkWalk walk(bytes);
    for (ChunkWalk::Chunk c; walk.next(c);) {
        const std::uint16_t kind = c.kind;
        const ByteView chunk = c.body;

        if (kind == kNamePool) {
            block.names_.clear();
            std::size_t at = 0;
            while (at < chunk.size()) {
                block.names_.push_back(readName(chunk, at, codec));
            }
            havePool = true;
            continue;
        }
        if (!havePool) {
            continue; // values without names cannot be read
        }

        PropertyList list;
        list.kind = kind;
        std::size_t at = 0;
        if (!chunk.empty()) {
            if (!chunk.contains(0, kNamePartHead)) {
                continue;
            }
            const std::size_t partLength = chunk.u32(0);
            if (partLength < kNamePartHead || !chunk.contains(0, partLength)) {
                continue;
            }
            ByteView part = chunk.sub(0, partLength);
            std::size_t namePos = kNamePartHead;
            if (partLength >= kNamePartHead + 2) {
                std::uint16_t nameLength = part.u16(namePos);
                if (!part.contains(namePos + 2, nameLength)) {
                    continue;
                }
                list.name = readName(part, namePos, codec);
            }
            at = partLength;
        }
        while (at < chunk.size()) {
            if (!chunk.contains(at, kEntryHead)) {
                break;
            }
            const std::size_t entryLength = chunk.u16(at);
            if (entryLength < kEntryHead || !chunk.contains(at, entryLength)) {
                break;
            }
            ByteView entry = chunk.sub(at, entryLength);
            at += entryLength;
            const std::uint8_t flag = entry.u8(2);
            const std::uint8_t type = entry.u8(3);
            const std::size_t nameIndex = entry.u16(4);
            const std::size_t valueSize = entry.u16(6);
            if (nameIndex >= block.names_.size() || !entry.contains(kEntryHead, valueSize)) {
                continue;
            }
            std::optional<Value> value = decodeValue(type, entry.sub(kEntryHead, valueSize), codec);
            if (!value) {
                continue;
            }
            list.properties.push_back(
                Property{block.names_[nameIndex], type, flag, std::move(*value)});
        }
        block.add(std::move(list));
    }
    return block;
}

void PropertyBlock::add(PropertyList list) {
    for (auto& existing : lists_) {
        if (existing.kind == list.kind && NameFold::equal(existing.name, list.name)) {
            for (auto& p : list.properties) {
                bool replaced = false;
                for (auto& q : existing.properties) {
                    if (NameFold::equal(q.name, p.name)) {
                        q = std::move(p);
                        replaced = true;
                        break;
                    }
                }
                if (!replaced) {
                    existing.properties.push_back(std::move(p));
                }
            }
            return;
        }
    }
    lists_.push_back(std::move(list));
}

const PropertyList* PropertyBlock::table() const {
    for (const auto& l : lists_) {
        if (l.kind == kTableList) {
            return &l;
        }
    }
    return nullptr;
}

const PropertyList* PropertyBlock::field(std::string_view name) const {
    for (const auto& l : lists_) {
        if (l.kind == kFieldList && NameFold::equal(l.name, name)) {
            return &l;
        }
    }
    return nullptr;
}

bool PropertyBlock::fieldFlag(std::string_view fieldName, std::string_view property,
                              bool otherwise) const {
    const PropertyList* list = field(fieldName);
    const Property* p = list != nullptr ? list->find(property) : nullptr;
    if (p == nullptr || p->value.type() != ValueType::Boolean) {
        return otherwise;
    }
    return p->value.asBool();
}

void PropertyBlock::applyTo(TableLayout& table) const {
    for (auto& c : table.columns) {
        c.required = fieldFlag(c.name, "Required");
        c.allowZeroLength = fieldFlag(c.name, "AllowZeroLength");
        const PropertyList* list = field(c.name);
        c.zeroLengthChecked = list != nullptr && list->find("AllowZeroLength") != nullptr;
    }
}

} // namespace corvane::jet
