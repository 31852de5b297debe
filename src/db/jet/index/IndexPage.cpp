#include "db/jet/index/IndexPage.h"

#include "core/DbError.h"

#include <bit>
#include <cstring>
#include <string>

namespace corvane::jet {

namespace {

std::uint32_t le32(const PageBuffer& p, std::size_t at) {
    return static_cast<std::uint32_t>(p[at]) | static_cast<std::uint32_t>(p[at + 1]) << 8 |
           static_cast<std::uint32_t>(p[at + 2]) << 16 |
           static_cast<std::uint32_t>(p[at + 3]) << 24;
}

bool zero8(const std::uint8_t* p) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, sizeof word);
    return word == 0;
}

std::uint32_t be(const std::uint8_t* p, int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        v = (v << 8) | p[i];
    }
    return v;
}

[[noreturn]] void corrupt(std::uint32_t page, const std::string& what) {
    throw DbError(err::CorruptDatabase,
                  "Index page " + std::to_string(page) + " is damaged: " + what + ".");
}

} // namespace

IndexPageLayout IndexPageLayout::forFormat(Format format) {
    if (format == Format::Jet3) {
        return {2048, 8, 12, 16, 20, 1, 22, 226};
    }
    return {4096, 12, 16, 20, 24, 2, 27, 453};
}

IndexPage IndexPage::parse(const PageBuffer& page, std::uint32_t number, Format format) {
    const IndexPageLayout layout = IndexPageLayout::forFormat(format);
    if (page.size() < layout.pageSize) {
        corrupt(number, "page is shorter than the format's page size");
    }
    IndexPage out;
    out.number_ = number;
    if (page[0] == kLeafType) {
        out.leaf_ = true;
    } else if (page[0] == kIntermediateType) {
        out.leaf_ = false;
    } else {
        corrupt(number, "page type " + std::to_string(page[0]) + " is not an index page");
    }
    out.tableDefPage_ = le32(page, 4);
    out.prevPage_ = le32(page, layout.prevPage);
    out.nextPage_ = le32(page, layout.nextPage);
    out.tailPage_ = le32(page, layout.tailPage);
    out.prefixLength_ = page[layout.prefixLength];
    if (layout.prefixLengthBytes == 2) {
        out.prefixLength_ |= static_cast<std::size_t>(page[layout.prefixLength + 1]) << 8;
    }

    const std::size_t base = layout.firstEntry();
    const std::size_t room = layout.pageSize - base;
    const std::size_t trailer = out.leaf_ ? 4 : 8; // row pointer, and child page
    std::vector<std::uint8_t> prefix;
    std::size_t lastEnd = 0;
    // One entry per bit of the mask: their room is taken at once.
    std::size_t marked = 0;
    std::size_t counted = 0;
    for (; counted + 8 <= layout.maskSize; counted += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, page.data() + layout.mask + counted, sizeof word);
        marked += static_cast<std::size_t>(std::popcount(word));
    }
    for (; counted < layout.maskSize; ++counted) {
        marked += static_cast<std::size_t>(std::popcount(page[layout.mask + counted]));
    }
    out.entries_.reserve(marked);
    // The mask is mostly zero bytes: runs of them pass eight at a time, and only the set bits
    // of the others are visited.
    for (std::size_t at = 0; at < layout.maskSize; ++at) {
        while (at + 8 <= layout.maskSize && zero8(page.data() + layout.mask + at)) {
            at += 8;
        }
        if (at >= layout.maskSize) {
            break;
        }
        for (unsigned bits = page[layout.mask + at]; bits != 0; bits &= bits - 1) {
            const std::size_t bit = at * 8 + static_cast<std::size_t>(std::countr_zero(bits));
            if (bit > room) {
                corrupt(number, "entry mask points past the end of the page");
            }
            const std::uint8_t* stored = page.data() + base + lastEnd;
            std::size_t storedLength = bit - lastEnd;
            IndexEntry entry;
            entry.key.reserve(prefix.size() + storedLength);
            entry.key.assign(prefix.begin(), prefix.end());
            entry.key.insert(entry.key.end(), stored, stored + storedLength);
            if (out.entries_.empty() && out.prefixLength_ > 0) {
                if (out.prefixLength_ > storedLength) {
                    corrupt(number, "shared prefix is longer than the first entry");
                }
                prefix.assign(stored, stored + out.prefixLength_);
            }
            if (entry.key.size() <= trailer) {
                corrupt(number,
                        "entry of " + std::to_string(entry.key.size()) + " bytes is too short");
            }
            std::size_t keyLength = entry.key.size() - trailer;
            const std::uint8_t* tail = entry.key.data() + keyLength;
            entry.row.page = be(tail, 3);
            entry.row.row = tail[3];
            if (!out.leaf_) {
                entry.childPage = be(tail + 4, 4);
                if (entry.childPage == 0) {
                    corrupt(number, "intermediate entry points at page 0");
                }
            }
            entry.key.resize(keyLength);
            out.entries_.push_back(std::move(entry));
            lastEnd = bit;
        }
    }
    if (out.prefixLength_ > 0 && out.entries_.empty()) {
        corrupt(number, "shared prefix on a page without entries");
    }
    return out;
}

std::vector<std::uint32_t> IndexPage::children() const {
    std::vector<std::uint32_t> pages;
    if (leaf_) {
        return pages;
    }
    pages.reserve(entries_.size() + 1);
    for (const auto& e : entries_) {
        pages.push_back(e.childPage);
    }
    if (tailPage_ != 0) {
        pages.push_back(tailPage_);
    }
    return pages;
}

} // namespace corvane::jet
