#pragma once

#include "db/jet/index/IndexPage.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace corvane::jet {

// One page of a built index tree, ready to be written at `number`.
struct BuiltIndexPage {
    std::uint32_t number = 0;
    PageBuffer bytes;
};

// Lays out the pages of a whole index from its entries in key order: leaf pages filled in turn,
// each with the prefix its entries share written once and the entry bitmask, linked to their
// neighbours; above them intermediate pages with one entry per child (the child's last entry
// and its page number) but for the last child, which is the page's tail; and so on up to a
// single root. An index that fits one page is a root leaf.
class IndexBuilder {
    struct Item;

public:
    // Gives the number of a fresh page each time it is called.
    using PageAllocator = std::function<std::uint32_t()>;

    IndexBuilder(Format format, std::uint32_t tableDefPage);

    // `entries` sorted by key, then row pointer (their childPage is ignored). The root goes to
    // `rootPage` (an index keeps its root page); every other page comes from `allocate`.
    // Throws DbError(CorruptDatabase) for entries out of order or too large for a page.
    std::vector<BuiltIndexPage> build(std::span<const IndexEntry> entries, std::uint32_t rootPage,
                                      const PageAllocator& allocate) const;

    // Fills `entry` with the next entry in key order; false after the last one.
    using EntrySource = std::function<bool(IndexEntry& entry)>;
    // Takes one page of the tree as soon as it is laid out.
    using PageSink = std::function<void(std::uint32_t number, const PageBuffer& bytes)>;
    // The same tree as build(), pages numbered in the same order, from entries handed out one
    // at a time: only one leaf and the pages above the leaves are held at any time.
    void build(const EntrySource& entries, std::uint32_t rootPage, const PageAllocator& allocate,
               const PageSink& write) const;

    // Room for entry bytes on one page (limited by the page and by the bitmask).
    std::size_t pageCapacity() const;

    // Makes `page` the root of an empty index: a leaf without entries.
    void writeEmptyLeaf(PageBuffer& page) const;

    // Gives a finished page to its writer.
    using PageWriter = std::function<void(BuiltIndexPage&& page)>;

    // The pages build() lays out, made from entries handed over one at a time in key order and
    // written as soon as each is full, so that no more than a page per level of the tree is
    // held. Pages are numbered as they are finished (the root last, at `rootPage`).
    class Stream {
    public:
        Stream(const IndexBuilder& builder, std::uint32_t rootPage, PageAllocator allocate,
               PageWriter write);
        ~Stream();
        Stream(const Stream&) = delete;
        Stream& operator=(const Stream&) = delete;
        // The next entry: after the one before by key, then row. Throws DbError(CorruptDatabase)
        // for an entry out of order or too large for a page.
        void add(std::span<const std::uint8_t> key, RowId row);
        // Writes the pages still held, the root among them. Call once, after the last add().
        void finish();

    private:
        struct Level;
        Level& level(std::size_t n);
        // Takes the item made in level n's spare buffer.
        void push(std::size_t n);
        void flush(std::size_t n, bool more);

        const IndexBuilder& builder_;
        std::uint32_t rootPage_;
        PageAllocator allocate_;
        PageWriter write_;
        std::vector<std::unique_ptr<Level>> levels_; // the leaves first
        std::vector<std::uint8_t> previousKey_;
        RowId previousRow_;
        bool any_ = false;
    };

private:
    struct Item {
        std::vector<std::uint8_t> bytes; // key, row pointer and, on intermediate pages, child
        const IndexEntry* last;          // the last leaf entry at or below this item
        std::uint32_t child = 0;         // intermediate items: the child page
        // Streamed items: the last leaf entry's key and row pointer (`last` is null).
        std::vector<std::uint8_t> lastBytes;
    };
    struct Group {
        std::size_t first = 0;
        std::size_t count = 0;   // children of the page (leaf: entries)
        std::size_t written = 0; // entries written: all but the tail child
    };
    std::vector<Group> group(const std::vector<Item>& items, bool leaf) const;
    PageBuffer writePage(const std::vector<Item>& items, const Group& g, bool leaf,
                         std::uint32_t prev, std::uint32_t next, std::uint32_t tail) const;
    // The same into `page`, whose room is used again.
    void writePage(const std::vector<Item>& items, const Group& g, bool leaf, std::uint32_t prev,
                   std::uint32_t next, std::uint32_t tail, PageBuffer& page) const;

    Format format_;
    IndexPageLayout layout_;
    std::uint32_t tableDefPage_;
};

} // namespace corvane::jet
