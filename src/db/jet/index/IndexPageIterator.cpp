#include "db/jet/index/IndexPageIterator.h"

#include "core/DbError.h"
#include "db/jet/file/ByteView.h"

#include <algorithm>
#include <set>
#include <string>

namespace corvane::jet {

namespace {

// Entries order by key bytes, then by row pointer.
bool before(const IndexEntry& a, const IndexEntry& b) {
    if (a.key != b.key) {
        return std::lexicographical_compare(a.key.begin(), a.key.end(), b.key.begin(), b.key.end());
    }
    if (a.row.page != b.row.page) {
        return a.row.page < b.row.page;
    }
    return a.row.row < b.row.row;
}

} // namespace

void IndexPageIterator::checkFollows(const IndexEntry& previous, const IndexEntry& next,
                                     std::uint32_t page) {
    if (!before(previous, next)) {
        throw DbError(err::CorruptDatabase,
                      "Index page " + std::to_string(page) + " holds entries out of order.");
    }
}

IndexPageIterator::IndexPageIterator(Pager& pager, Format format, std::uint32_t rootPage)
    : pager_(pager), format_(format) {
    push(rootPage);
}

void IndexPageIterator::push(std::uint32_t page) {
    if (page == 0) {
        throw DbError(err::CorruptDatabase, "Index tree refers to page 0.");
    }
    if (!seen_.insert(page).second) {
        throw DbError(err::CorruptDatabase,
                      "Index tree reaches page " + std::to_string(page) + " twice.");
    }
    if (stack_.size() >= kMaxDepth) {
        throw DbError(err::CorruptDatabase, "Index tree is deeper than any real index.");
    }
    PagePtr buffer = pager_.read(page);
    Frame frame{IndexPage::parse(*buffer, page, format_), {}, 0};
    frame.children = frame.page.children();
    if (frame.page.leaf()) {
        leafPages_.push_back(page);
    } else {
        ++intermediatePages_;
    }
    stack_.push_back(std::move(frame));
}

bool IndexPageIterator::next() {
    if (current_ != nullptr) {
        previous_ = *current_;
        havePrevious_ = true;
        current_ = nullptr;
    }
    while (!stack_.empty()) {
        Frame& top = stack_.back();
        if (top.page.leaf()) {
            if (top.next < top.page.entries().size()) {
                current_ = &top.page.entries()[top.next++];
                if (havePrevious_) {
                    checkFollows(previous_, *current_, top.page.number());
                }
                return true;
            }
            stack_.pop_back();
            continue;
        }
        if (top.next < top.children.size()) {
            push(top.children[top.next++]);
            continue;
        }
        stack_.pop_back();
    }
    return false;
}

const IndexEntry& IndexPageIterator::entry() const {
    if (current_ == nullptr) {
        throw DbError(err::NoCurrentRecord, "No current index entry.");
    }
    return *current_;
}

std::uint32_t IndexPageIterator::leafPage() const {
    if (current_ == nullptr || stack_.empty()) {
        throw DbError(err::NoCurrentRecord, "No current index entry.");
    }
    return stack_.back().page.number();
}

std::vector<std::uint32_t> IndexPageIterator::treePages(Pager& pager, Format format,
                                                        std::uint32_t root) {
    std::vector<std::uint32_t> pages;
    std::set<std::uint32_t> seen;
    std::vector<std::pair<std::uint32_t, std::size_t>> todo{{root, 0}};
    while (!todo.empty()) {
        auto [n, depth] = todo.back();
        todo.pop_back();
        if (depth > IndexPageIterator::kMaxDepth || !seen.insert(n).second) {
            ByteView::corrupt("an index tree loops or is deeper than any real index");
        }
        if (n == 0 || n >= pager.pageCount()) {
            ByteView::corrupt("an index page lies outside the file");
        }
        pages.push_back(n);
        IndexPage page = IndexPage::parse(*pager.read(n), n, format);
        if (!page.leaf()) {
            for (std::uint32_t c : page.children()) {
                todo.emplace_back(c, depth + 1);
            }
        }
    }
    return pages;
}

} // namespace corvane::jet
