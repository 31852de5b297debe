#include "db/jet/index/IndexBuilder.h"

#include "core/DbError.h"

#include <algorithm>
#include <list>
#include <string>

namespace corvane::jet {

namespace {

// Size of a run of entries on one page once their shared prefix is written only once.
class Fill {
public:
    void add(const std::vector<std::uint8_t>& bytes) {
        if (count_ == 0) {
            first_ = bytes.data(); // a vector keeps its buffer when it is moved
            prefix_ = bytes.size();
            shortest_ = bytes.size();
        } else {
            std::size_t n = std::min(prefix_, bytes.size());
            std::size_t same = 0;
            while (same < n && first_[same] == bytes[same]) {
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
    const std::uint8_t* first_ = nullptr; // the first entry's bytes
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
    PageBuffer page;
    writePage(items, g, leaf, prev, next, tail, page);
    return page;
}

void IndexBuilder::writePage(const std::vector<Item>& items, const Group& g, bool leaf,
                             std::uint32_t prev, std::uint32_t next, std::uint32_t tail,
                             PageBuffer& page) const {
    page.assign(layout_.pageSize, 0);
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
}

std::vector<BuiltIndexPage> IndexBuilder::build(std::span<const IndexEntry> entries,
                                                std::uint32_t rootPage,
                                                const PageAllocator& allocate) const {
    std::vector<BuiltIndexPage> pages;
    std::size_t next = 0;
    build(
        [&](IndexEntry& e) {
            if (next == entries.size()) {
                return false;
            }
            e = entries[next++];
            return true;
        },
        rootPage, allocate,
        [&](std::uint32_t number, const PageBuffer& bytes) {
            pages.push_back({number, bytes});
        });
    return pages;
}

void IndexBuilder::build(const EntrySource& entries, std::uint32_t rootPage,
                         const PageAllocator& allocate, const PageSink& write) const {
    // The leaves, each laid out as the entries come: a page takes entries while they fit, as
    // group() does for the levels above. A leaf is written once the next one has its number.
    const std::size_t capacity = pageCapacity();
    std::vector<Item> leaf; // grows with the leaf: a small index takes a small buffer
    leaf.reserve(16);       // (and a few entries take it at once)
    // The last entry of each leaf, for the level above (a list: nothing to allocate for an
    // index of one leaf, and the entries stay where they are).
    std::list<IndexEntry> lasts;
    std::vector<std::uint32_t> numbers;
    std::vector<Item> parents;
    Fill fill;
    IndexEntry entry;
    IndexEntry previous;
    bool any = false;
    std::size_t count = 0;
    PageBuffer page; // each page laid out here in turn
    auto finishLeaf = [&](std::uint32_t nextNumber) {
        const std::size_t k = numbers.size() - 1;
        const std::uint32_t prev = k > 0 ? numbers[k - 1] : 0;
        writePage(leaf, Group{0, leaf.size(), leaf.size()}, true, prev, nextNumber, 0, page);
        write(numbers[k], page);
        lasts.push_back(previous);
        lasts.back().childPage = 0;
        parents.push_back(
            {entryBytes(lasts.back(), true, numbers[k]), &lasts.back(), numbers[k], {}});
        leaf.clear();
    };
    while (entries(entry)) {
        if (any && !before(previous, entry)) {
            throw DbError(err::CorruptDatabase,
                          "Index entries to build from are not in key order (entry " +
                              std::to_string(count) + ").");
        }
        ++count;
        std::vector<std::uint8_t> bytes = entryBytes(entry, false, 0);
        bool fits = !leaf.empty();
        if (fits) {
            Fill more = fill;
            more.add(bytes);
            fits = more.size() <= capacity;
        }
        if (!fits && !leaf.empty()) {
            // The leaf is full: the next one starts here.
            if (numbers.empty()) {
                numbers.push_back(allocate());
            }
            const std::uint32_t nextNumber = allocate();
            finishLeaf(nextNumber);
            numbers.push_back(nextNumber);
        }
        leaf.push_back({std::move(bytes), nullptr, 0, {}});
        if (leaf.size() == 1) {
            fill = Fill();
            fill.add(leaf.front().bytes);
            if (fill.size() > capacity) {
                throw DbError(err::CorruptDatabase, "Index entry of " +
                                                        std::to_string(leaf.front().bytes.size()) +
                                                        " bytes does not fit an index page.");
            }
        } else {
            fill.add(leaf.back().bytes);
        }
        std::swap(previous, entry);
        any = true;
    }
    if (numbers.empty()) {
        // One leaf (or none): it is the root.
        writePage(leaf, Group{0, leaf.size(), leaf.size()}, true, 0, 0, 0, page);
        write(rootPage, page);
        return;
    }
    finishLeaf(0);

    // The levels above, from one item per page below.
    std::vector<Item> items = std::move(parents);
    while (true) {
        std::vector<Group> groups = group(items, false);
        std::vector<std::uint32_t> above;
        if (groups.size() == 1) {
            above.push_back(rootPage);
        } else {
            for (std::size_t k = 0; k < groups.size(); ++k) {
                above.push_back(allocate());
            }
        }
        for (std::size_t k = 0; k < groups.size(); ++k) {
            const Group& g = groups[k];
            std::uint32_t prev = k > 0 ? above[k - 1] : 0;
            std::uint32_t next = k + 1 < groups.size() ? above[k + 1] : 0;
            std::uint32_t tail = g.count > g.written ? items[g.first + g.count - 1].child : 0;
            writePage(items, g, false, prev, next, tail, page);
            write(above[k], page);
        }
        if (groups.size() == 1) {
            return;
        }
        std::vector<Item> up;
        up.reserve(groups.size());
        for (std::size_t k = 0; k < groups.size(); ++k) {
            const IndexEntry* last = items[groups[k].first + groups[k].count - 1].last;
            up.push_back({entryBytes(*last, true, above[k]), last, above[k], {}});
        }
        items = std::move(up);
    }
}

// ---- Stream

// The open page of one level: its items, and their size as the page would hold them (leaf:
// every item; above: every item but the last, which is the tail). The items' buffers stay
// from one page to the next, so that an entry costs no allocation once the first page is laid
// out; only the first `used` of them belong to the open page.
struct IndexBuilder::Stream::Level {
    std::vector<Item> items;
    std::size_t used = 0;
    Fill fill;
    std::uint32_t number = 0; // the open page's number, 0 until it is known
    std::uint32_t prev = 0;
    bool written = false;           // a page of this level has been written
    std::vector<std::uint8_t> last; // the last leaf entry at or below the page written last

    // The buffer the next item is made in (after the open page's items).
    Item& spare() {
        if (items.size() == used) {
            items.emplace_back();
        }
        return items[used];
    }
};

IndexBuilder::Stream::Stream(const IndexBuilder& builder, std::uint32_t rootPage,
                             PageAllocator allocate, PageWriter write)
    : builder_(builder), rootPage_(rootPage), allocate_(std::move(allocate)),
      write_(std::move(write)) {}

IndexBuilder::Stream::~Stream() = default;

IndexBuilder::Stream::Level& IndexBuilder::Stream::level(std::size_t n) {
    while (levels_.size() <= n) {
        levels_.push_back(std::make_unique<Level>());
    }
    return *levels_[n];
}

void IndexBuilder::Stream::add(std::span<const std::uint8_t> key, RowId row) {
    if (any_) {
        const bool sameKey =
            std::equal(key.begin(), key.end(), previousKey_.begin(), previousKey_.end());
        const bool after =
            sameKey ? (row.page != previousRow_.page ? row.page > previousRow_.page
                                                     : row.row > previousRow_.row)
                    : std::lexicographical_compare(previousKey_.begin(), previousKey_.end(),
                                                   key.begin(), key.end());
        if (!after) {
            throw DbError(err::CorruptDatabase,
                          "Index entries to build from are not in key order.");
        }
    }
    any_ = true;
    previousKey_.assign(key.begin(), key.end());
    previousRow_ = row;
    // A leaf entry: the key, then the row pointer (page in three bytes, big-endian, and row).
    std::vector<std::uint8_t>& bytes = level(0).spare().bytes;
    bytes.assign(key.begin(), key.end());
    putBe(bytes, row.page, 3);
    bytes.push_back(static_cast<std::uint8_t>(row.row));
    push(0);
}

void IndexBuilder::Stream::push(std::size_t n) {
    const std::size_t capacity = builder_.pageCapacity();
    Level& l = *levels_[n];
    const bool leaf = n == 0;
    if (l.used == 0) {
        Fill one;
        one.add(l.items[0].bytes);
        if (one.size() > capacity) {
            throw DbError(err::CorruptDatabase, "Index entry of " +
                                                    std::to_string(l.items[0].bytes.size()) +
                                                    " bytes does not fit an index page.");
        }
        l.used = 1;
        l.fill = one;
        return;
    }
    // A leaf takes the entry when all fit; above, a new child becomes the tail, and the old
    // tail an entry (the first child is an entry from the start).
    bool fits = true;
    Fill more = l.fill;
    // Every entry but the first takes at least one byte of the page.
    const bool room = l.used < capacity + 2;
    if (leaf) {
        more.add(l.items[l.used].bytes);
        fits = more.size() <= capacity && room;
    } else if (l.used >= 2) {
        more.add(l.items[l.used - 1].bytes);
        fits = more.size() <= capacity && room;
    }
    if (fits) {
        l.fill = more;
        ++l.used;
        return;
    }
    const std::size_t at = l.used;
    flush(n, true);
    // The new item opens the next page.
    std::swap(l.items[0], l.items[at]);
    push(n);
}

void IndexBuilder::Stream::flush(std::size_t n, bool more) {
    Level& l = *levels_[n];
    const bool leaf = n == 0;
    const std::size_t count = l.used;
    Group g{0, count, leaf || count == 1 ? count : count - 1};
    const std::uint32_t tail = (!leaf && g.count > g.written) ? l.items[count - 1].child : 0;
    if (!more && !l.written && levels_.size() == n + 1) {
        // The only page of the top level: the root.
        write_({rootPage_, builder_.writePage(l.items, g, leaf, 0, 0, tail)});
        l.used = 0;
        return;
    }
    if (l.number == 0) {
        l.number = allocate_();
    }
    const std::uint32_t next = more ? allocate_() : 0;
    write_({l.number, builder_.writePage(l.items, g, leaf, l.prev, next, tail)});
    // The page's item above: its last leaf entry, then its number.
    l.last.swap(leaf ? l.items[count - 1].bytes : l.items[count - 1].lastBytes);
    if (leaf) {
        // The leaf item's bytes were taken for `last`: they are made again in the next add().
        l.items[count - 1].bytes.clear();
    }
    const std::uint32_t child = l.number;
    l.written = true;
    l.prev = l.number;
    l.number = next;
    l.used = 0;
    l.fill = Fill();
    Level& up = level(n + 1);
    Item& item = up.spare();
    item.bytes.assign(l.last.begin(), l.last.end());
    putBe(item.bytes, child, 4);
    item.child = child;
    item.last = nullptr;
    item.lastBytes.swap(l.last);
    push(n + 1);
}

void IndexBuilder::Stream::finish() {
    if (!any_) {
        std::vector<Item> none;
        write_({rootPage_, builder_.writePage(none, Group{}, true, 0, 0, 0)});
        return;
    }
    for (std::size_t n = 0; n < levels_.size(); ++n) {
        if (levels_[n]->used != 0) {
            flush(n, false);
        }
    }
}

} // namespace corvane::jet
