/*
 * Scans a table's pages in several threads and collects the rows whose key is in a given map. The
 * threads claim stretches of pages from a shared counter, turn each row's key into a form or text,
 * and test it against a small hash filter before the exact map lookup. Each thread writes only to
 * its own result list and error slot, so no lock is needed; the calling thread works too, then
 * joins the others, rethrows an error if there was one and concatenates the lists.
 */
#include "engine/KeyPicker.h"

#include "db/jet/rows/LongValueReader.h"
#include "db/jet/rows/RowDecoder.h"
#include "db/jet/rows/RowWalker.h"
#include "db/jet/rows/TextCodec.h"
#include "engine/JetMatchSource.h"
#include "engine/KeyText.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <iterator>
#include <string_view>
#include <thread>

namespace corvane::engine {

namespace {

constexpr std::size_t kStretchPages = 64;

// The hashes of the wanted forms or texts in an open table: nearly every row that is not wanted
// is passed over after one probe, without a look into the map.
class Filter {
public:
    // Open addressing with linear probing. The size is a power of two, so that the mask can
    // replace a division, and at least four times the number of keys: 5 keys need 20 slots and get
    // 32. At most a quarter is filled, which keeps probes short and guarantees the empty slot that
    // ends them.
    explicit Filter(const std::unordered_map<std::string, std::size_t>& wanted) {
        std::size_t size = 16;
        while (size < 4 * wanted.size()) {
            size *= 2;
        }
        slots_.assign(size, 0);
        mask_ = size - 1;
        for (const auto& [k, _] : wanted) {
            const std::uint64_t h = hash(k);
            std::size_t i = h & mask_;
            // Keys with equal hashes share one slot, as the filter answers only for hashes.
            while (slots_[i] != 0 && slots_[i] != h) {
                i = (i + 1) & mask_;
            }
            slots_[i] = h;
        }
    }

    // The low bit is forced on because 0 marks an empty slot; two hashes that differ only there
    // merge, which costs at most a needless map lookup.
    static std::uint64_t hash(std::string_view s) { return std::hash<std::string_view>{}(s) | 1; }

    // False is certain, true only means that the map must be asked.
    bool mayHold(std::uint64_t h) const {
        for (std::size_t i = h & mask_; slots_[i] != 0; i = (i + 1) & mask_) {
            if (slots_[i] == h) {
                return true;
            }
        }
        return false;
    }

private:
    std::vector<std::uint64_t> slots_;
    std::size_t mask_ = 0;
};

} // namespace

std::vector<KeyPicker::Picked>
KeyPicker::pick(jet::JetDatabase& db, const jet::TableLayout& table, int keyPosition,
                const std::vector<int>& columns, By by, const KeyJoin& join,
                const std::unordered_map<std::string, std::size_t>& wanted, unsigned threads) {
    jet::Pager& pager = db.pager();
    const jet::Format format = db.header().format;
    const std::uint16_t codePage = db.header().codePage;
    const std::vector<std::uint32_t> pages = jet::RowWalker::pages(pager, format, table);
    // Rounded up, so the last stretch may be short: 130 pages make 3 stretches of 64, 64 and 2.
    const std::size_t stretches = (pages.size() + kStretchPages - 1) / kStretchPages;
    if (threads == 0) {
        threads = JetMatchSource::defaultThreads();
    }
    // No more threads than stretches, but one even for a table without pages, since work(0) runs
    // in any case.
    threads = static_cast<unsigned>(std::clamp<std::size_t>(stretches, 1, threads));

    const Filter filter(wanted);
    std::atomic<std::size_t> next{0};
    std::vector<std::vector<Picked>> found(threads);
    std::vector<std::exception_ptr> errors(threads);
    auto work = [&](unsigned t) {
        // Everything is caught, because an exception leaving a std::thread's function ends the
        // process, and one leaving work(0) would destroy threads not yet joined.
        try {
            jet::TextCodec codec(format, codePage);
            jet::LongValueReader longValues(pager, format);
            longValues.keepLastPage(true);
            jet::RowDecoder decoder(table, format, codec, longValues);
            const std::vector<int> keyColumn{keyPosition};
            // The key comes first, then the requested columns in their order, which is the layout
            // of Picked::values.
            std::vector<int> decoded{keyPosition};
            decoded.insert(decoded.end(), columns.begin(), columns.end());
            std::vector<jet::RowDecoder::Cell> cells;
            jet::Pager::StretchBuffers buffers;
            std::vector<jet::PagePtr> stretch;
            std::string form;
            // The atomic increment gives each stretch to exactly one thread, and a thread that
            // finishes early simply takes the next one.
            for (std::size_t s = next++; s < stretches; s = next++) {
                const std::size_t first = s * kStretchPages;
                const std::size_t count = std::min(kStretchPages, pages.size() - first);
                pager.readStretch(pages.data() + first, count, buffers, stretch);
                for (std::size_t i = 0; i < count; ++i) {
                    const std::uint32_t number = pages[first + i];
                    jet::RowWalker::eachRow(
                        pager, format, table.defPage, stretch[i], number,
                        [&](std::uint16_t row, jet::ByteView bytes) {
                            // Only the key is decoded at this point; the other fields wait until
                            // the row is known to be wanted.
                            decoder.locate(bytes, keyColumn, cells);
                            const Value key = decoder.value(cells.front());
                            if (by == By::JoinForm) {
                                if (!join.form(key, form)) {
                                    return;
                                }
                            } else {
                                auto text = KeyText::of(key);
                                if (!text) {
                                    return;
                                }
                                form = std::move(*text);
                            }
                            if (!filter.mayHold(Filter::hash(form))) {
                                return;
                            }
                            // The exact check, since another key may have the same hash. Threads
                            // may share the map because they only read it.
                            auto it = wanted.find(form);
                            if (it != wanted.end()) {
                                Picked p{jet::RowId{number, row}.handle(), it->second, {}};
                                decoder.decode(bytes, decoded, p.values);
                                found[t].push_back(std::move(p));
                            }
                        });
                }
            }
        } catch (...) {
            errors[t] = std::current_exception();
            next = stretches; // the others stop at their next stretch
        }
    };
    std::vector<std::thread> workers;
    for (unsigned t = 1; t < threads; ++t) {
        workers.emplace_back(work, t);
    }
    work(0);
    // The lists and error slots may be read only after all threads have ended.
    for (auto& w : workers) {
        w.join();
    }
    // When several threads failed, the error of the lowest-numbered one is thrown and the rest are
    // dropped.
    for (const auto& e : errors) {
        if (e) {
            std::rethrow_exception(e);
        }
    }
    std::vector<Picked> out;
    for (auto& f : found) {
        std::move(f.begin(), f.end(), std::back_inserter(out));
    }
    return out;
}

} // namespace corvane::engine
