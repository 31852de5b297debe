#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::engine {

// What the result tables hold, as the Results window and the record list windows show it:
// the three counts with their button captions, and the three lists.
struct ResultSummary {
    long changed = 0; // rows of tChange
    long deleted = 0; // rows of tAddDelete with Deleted Yes
    long added = 0;   // rows of tAddDelete with Deleted No

    struct ChangedRecord {
        std::optional<std::string> key;
        std::optional<std::string> field;
    };
    std::vector<ChangedRecord> changedRecords; // tChangeField, in the order the engine gives
    std::vector<std::optional<std::string>> deletedKeys;
    std::vector<std::optional<std::string>> addedKeys;

    // Reads the result tables of the database at `path` through a connection of its own: the
    // counts as the Results window takes them (snapshots moved to their last row), the lists
    // from the record list windows' sources.
    static ResultSummary read(const std::string& path);

    // The same a row at a time, for lists too long to hold: the counts first, then the changed
    // records, the deleted keys and the added keys, each list in the order its record list
    // window's source gives it (the tables' stored order). Reads the tables' rows straight,
    // through a read-only connection of its own.
    class Visitor {
    public:
        virtual ~Visitor() = default;
        virtual void counts(long changed, long deleted, long added) = 0;
        virtual void changedRecord(const std::optional<std::string>& key,
                                   const std::optional<std::string>& field) = 0;
        virtual void deletedKey(const std::optional<std::string>& key) = 0;
        virtual void addedKey(const std::optional<std::string>& key) = 0;

        // Several keys of one list that follow each other, packed in one text: key i runs from
        // where key i - 1 ends (`from` for the first) to ends[i], and is Null where nulls[i].
        struct Keys {
            std::string_view text;
            std::span<const std::uint32_t> ends;
            std::span<const std::uint8_t> nulls;
            std::uint32_t from = 0;

            std::size_t size() const { return ends.size(); }
            bool isNull(std::size_t i) const { return nulls[i] != 0; }
            std::string_view at(std::size_t i) const {
                const std::uint32_t begin = i == 0 ? from : ends[i - 1];
                return text.substr(begin, ends[i] - begin);
            }
        };
        // The same as changedRecord() for records that follow each other, their keys and field
        // names in turn: texts 2i and 2i + 1 are record i's; and as deletedKey() and addedKey()
        // for each of `keys`, which is what they do
        // unless a visitor does better.
        virtual void changedRecords(const Keys& texts);
        virtual void deletedKeys(const Keys& keys);
        virtual void addedKeys(const Keys& keys);
    };
    // The added keys are listed from memory, read along with the deleted ones, while they take
    // at most `keptBytes`; beyond that the table is read once more.
    static constexpr std::size_t kKeptBytes = std::size_t{8} << 20;
    static void visit(const std::string& path, Visitor& visitor,
                      std::size_t keptBytes = kKeptBytes);
    // The same for tables just filled by a run of this process, whose counts the run gives:
    // they are passed on as they are instead of being counted from the tables again.
    struct Counts {
        long changed = 0;
        long deleted = 0;
        long added = 0;
    };
    static void visit(const std::string& path, const Counts& known, Visitor& visitor,
                      std::size_t keptBytes = kKeptBytes);

    // The button captions: the count and " &Changed Records", or "No records changed" (and the
    // like) when there is none. A count is written in full, however large.
    std::string changedCaption() const;
    std::string deletedCaption() const;
    std::string addedCaption() const;
    // A caption without its access-key mark.
    static std::string plain(const std::string& caption);

private:
    static void visitTables(const std::string& path, const std::optional<Counts>& known,
                            Visitor& visitor, std::size_t keptBytes);
};

} // namespace corvane::engine
