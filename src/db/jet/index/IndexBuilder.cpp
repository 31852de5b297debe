#include "db/jet/index/IndexBuilder.h"

#include "core/DbError.h"

#include <algorithm>
#include <string>

namespace corvane::jet {

namespace {

// Size of a run of entries on one page once their shared prefix is written only once.
class Fill {
public:
    void add(const std::vector<std::uint8_t>& bytes) {
        if (count_ == 0) {
            first_ = &bytes;
            prefix_ = bytes.size();
            shortest_ = bytes.size();
        } else {
            std::size_t n = std::min(prefix_, bytes.size());
            std::size_t same = 0;
            while (same < n && (*first_)[same] == bytes[same]) {
                ++same;
            }
            prefix_ = same;
            shortest_ = std::min(shortest_, bytes.size());
        }
        ++count_;
        total_ += bytes.size();
    }
    // The shared prefix; every entry keeps at least one byte of its own.
    std::size_t prefix() const { return count_ < 2 ? 0 : std::min(prefix_, shortest_ - 1); }
    std::size_t size() const { return total_ - prefix() * (count_ > 0 ? count_ - 1 : 0); }

private:
    const std::vector<std::uint8_t>* first_ = nullptr;
    std::size_t count_ = 0;
    std::size_t total_ = 0;
    std::size_t prefix_ = 0;
    std::size_t shortest_ = 0;
};

void putLe32(PageBuffer& p, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) {
        p[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

void putBe(std::vector<std::uint8_t>& out, std::uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

bool before(const IndexEntry& a, const IndexEntry& b) {
    if (a.key != b.key) {
        return std::lexicographical_compare(a.key.begin(), a.key.end(), b.key.begin(), b.key.end());
    }
    return a.row.page != b.row.page ? a.row.page < b.row.page : a.row.row < b.row.row;
}

std::vector<std::uint8_t> entryBytes(const IndexEntry& e, bool withChild, std::uint32_t child) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(e.key.size() + 8);
    bytes = e.key;
    putBe(bytes, e.row.page, 3);
    bytes.push_back(static_cast<std::uint8_t>(e.row.row));
    if (withChild) {
        putBe(bytes, child, 4);
    }
    return bytes;
}

} // namespace

IndexBuilder::IndexBuilder(Format format, std::uint32_t tableDefPage)
    : format_(format), layout_(IndexPageLayout::forFormat(format)), tableDefPage_(tableDefPage) {}

void IndexBuilder::writeEmptyLeaf(PageBuffer& page) const {
    std::fill(page.begin(), page.end(), std::uint8_t{0});
    page[0] = IndexPage::kLeafType;
    page[1] = 0x01;
    const std::size_t freeSpace = layout_.pageSize - layout_.firstEntry();
    page[2] = static_cast<std::uint8_t>(freeSpace);
    page[3] = static_cast<std::uint8_t>(freeSpace >> 8);
    for (std::size_t i = 0; i < 4; ++i) {
        page[4 + i] = static_cast<std::uint8_t>(tableDefPage_ >> (8 * i));
    }
}

std::size_t IndexBuilder::pageCapacity() const {
    return std::min<std::size_t>(layout_.pageSize - layout_.firstEntry(), layout_.maskSize * 8);
}

std::vector<IndexBuilder::Group> IndexBuilder::group(const std::vector<Item>& items,
                                                     bool leaf) const {
    const std::size_t capacity = pageCapacity();
    std::vector<Group> groups;
    std::size_t i = 0;
    while (i < items.size()) {
        Fill fill;
        fill.add(items[i].bytes);
        if (fill.size() > capacity) {
            throw DbError(err::CorruptDatabase, "Index entry of " +
                                                    std::to_string(items[i].bytes.size()) +
                                                    " bytes does not fit an index page.");
        }
        Group g{i, 1, 1};
        while (i + g.count < items.size()) {
            if (leaf) {
                Fill more = fill;
                more.add(items[i + g.count].bytes);
                if (more.size() > capacity) {
                    break;
                }
                fill = more;
                ++g.count;
                g.written = g.count;
            } else {
                // A new child becomes the tail and needs no room; the old tail becomes an entry.
                if (g.count >= 2) {
                    Fill more = fill;
                    more.add(items[i + g.count - 1].bytes);
                    if (more.size() > capacity) {
                        break;
                    }
                    fill = more;
                }
                ++g.count;
                g.written = g.count - 1;
            }
        }
        groups.push_back(g);
        i += g.count;
    }
    return groups;
}

PageBuffer IndexBuilder::writePage(const std::vector<Item>& items, const Group& g, bool leaf,
                                   std::uint32_t prev, std::uint32_t next,
                                   std::uint32_t tail) const {
    PageBuffer page(layout_.pageSize, 0);
    page[0] = leaf ? IndexPage::kLeafType : IndexPage::kIntermediateType;
    page[1] = 0x01;
    putLe32(page, 4, tableDefPage_);
    putLe32(page, layout_.prevPage, prev);
    putLe32(page, layout_.nextPage, next);
    putLe32(page, layout_.tailPage, tail);

    Fill fill;
    for (std::size_t k = 0; k < g.written; ++k) {
        fill.add(items[g.first + k].bytes);
    }
    const std::size_t prefix = fill.prefix();
    page[layout_.prefixLength] = static_cast<std::uint8_t>(prefix);
    if (layout_.prefixLengthBytes == 2) {
        page[layout_.prefixLength + 1] = static_cast<std::uint8_t>(prefix >> 8);
    } else if (!leaf) {
        page[layout_.prefixLength + 1] = 0x01; // as Jet 3 marks its intermediate pages
    }

    std::size_t pos = 0;
    for (std::size_t k = 0; k < g.written; ++k) {
        const auto& bytes = items[g.first + k].bytes;
        std::size_t skip = k == 0 ? 0 : prefix;
        std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(skip), bytes.end(),
                  page.begin() + static_cast<std::ptrdiff_t>(layout_.firstEntry() + pos));
        pos += bytes.size() - skip;
        page[layout_.mask + pos / 8] |= static_cast<std::uint8_t>(1u << (pos % 8));
    }
    std::size_t freeSpace = layout_.pageSize - layout_.firstEntry() - pos;
    page[2] = static_cast<std::uint8_t>(freeSpace);
    page[3] = static_cast<std::uint8_t>(freeSpace >> 8);
    return page;
}

std::vector<BuiltIndexPage> IndexBuilder::build(std::span<const IndexEntry> entries,
                                                std::uint32_t rootPage,
                                                const PageAllocator& allocate) const {
    for (std::size_t i = 1; i < entries.size(); ++i) {
        if (!before(entries[i - 1], entries[i])) {
            throw DbError(err::CorruptDatabase,
                          "Index entries to build from are not in key order (entry " +
                              std::to_string(i) + ").");
        }
    }
    std::vector<BuiltIndexPage> pages;
    std::vector<Item> items;
    items.reserve(entries.size());
    for (const auto& e : entries) {
        items.push_back({entryBytes(e, false, 0), &e, 0});
    }
    if (items.empty()) {
        pages.push_back({rootPage, writePage(items, Group{}, true, 0, 0, 0)});
        return pages;
    }
    bool leaf = true;
    while (true) {
        std::vector<Group> groups = group(items, leaf);
        std::vector<std::uint32_t> numbers;
        if (groups.size() == 1) {
            numbers.push_back(rootPage);
        } else {
            for (std::size_t k = 0; k < groups.size(); ++k) {
                numbers.push_back(allocate());
            }
        }
        for (std::size_t k = 0; k < groups.size(); ++k) {
            const Group& g = groups[k];
            std::uint32_t prev = k > 0 ? numbers[k - 1] : 0;
            std::uint32_t next = k + 1 < groups.size() ? numbers[k + 1] : 0;
            std::uint32_t tail =
                (!leaf && g.count > g.written) ? items[g.first + g.count - 1].child : 0;
            pages.push_back({numbers[k], writePage(items, g, leaf, prev, next, tail)});
        }
        if (groups.size() == 1) {
            return pages;
        }
        std::vector<Item> parents;
        parents.reserve(groups.size());
        for (std::size_t k = 0; k < groups.size(); ++k) {
            const IndexEntry* last = items[groups[k].first + groups[k].count - 1].last;
            parents.push_back({entryBytes(*last, true, numbers[k]), last, numbers[k]});
        }
        items = std::move(parents);
        leaf = false;
    }
}

} // namespace corvane::jet
