#pragma once

#include "db/jet/index/IndexPage.h"

#include <cstdint>
#include <unordered_set>
#include <vector>

namespace corvane::jet {

// Walks every entry of one index tree in key order, from its root page down through the
// intermediate pages (each entry's child, then the tail page) to the leaves.
//
// Throws DbError(CorruptDatabase) for a page that is not an index page, a page reached twice
// (a loop), a tree deeper than any real index, and entries out of order.
class IndexPageIterator {
public:
    IndexPageIterator(Pager& pager, Format format, std::uint32_t rootPage);

    // Moves to the next entry; false at the end.
    bool next();
    const IndexEntry& entry() const;
    // The leaf page the current entry is on.
    std::uint32_t leafPage() const;

    // Leaf pages visited so far, in order, and the number of intermediate pages.
    const std::vector<std::uint32_t>& leafPages() const { return leafPages_; }
    std::size_t intermediatePages() const { return intermediatePages_; }

    static constexpr std::size_t kMaxDepth = 32;

    // Entries follow one another by key bytes, then by row pointer, each above the one before:
    // DbError(CorruptDatabase) naming index page `page` when `next` does not follow `previous`.
    static void checkFollows(const IndexEntry& previous, const IndexEntry& next,
                             std::uint32_t page);

    // Every page of the index tree under `root`, the root first, without reading the entries
    // in order; DbError(CorruptDatabase) for a loop, a page outside the file or too deep a tree.
    static std::vector<std::uint32_t> treePages(Pager& pager, Format format, std::uint32_t root);

private:
    struct Frame {
        IndexPage page;
        std::vector<std::uint32_t> children;
        std::size_t next = 0;
    };
    void push(std::uint32_t page);

    Pager& pager_;
    Format format_;
    std::vector<Frame> stack_;
    std::unordered_set<std::uint32_t> seen_;
    std::vector<std::uint32_t> leafPages_;
    std::size_t intermediatePages_ = 0;
    const IndexEntry* current_ = nullptr;
    IndexEntry previous_;
    bool havePrevious_ = false;
};

} // namespace corvane::jet
