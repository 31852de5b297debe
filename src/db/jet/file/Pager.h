#pragma once

#include "db/jet/file/PagerFile.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace corvane::jet {

class FileLock;
class PagerRegistry;

using PageBuffer = std::vector<std::uint8_t>;
using PagePtr = std::shared_ptr<const PageBuffer>;

// Page access to one database file. Pages are read on demand and kept in a small cache,
// so reading a table streams its pages instead of loading the whole file.
//
// Writing. Changes are made inside a transaction: begin(), then modify() or allocatePage(),
// then commit() or rollback(). Until the outermost commit nothing reaches the file; readers of
// this Pager see the changed pages at once. begin() nests: every begin() needs its own commit()
// or rollback(), only the outermost commit writes, and a rollback() undoes the changes made
// since its own begin() (an inner one only those of the inner group). A transaction of many
// changed pages keeps only the most recently changed in memory, the others in an unnamed spill
// file beside the database (see setSpillAbove). The commit is atomic and
// durable: the originals of the changed pages go to a rollback journal beside the file
// ("<file>.cvjournal"), the journal is synced, then the pages are written and synced, then the
// journal is removed. A journal left by a process that died during a commit is played back the
// next time any process opens the file, before anything is read, if it fits the file as it is
// then (see Journal); one that does not is moved aside and the user told (setNoticeHandler).
//
// Sharing. Pager::open hands every opener in the process the same Pager for the same file
// (matched by canonical path), so all handles see one consistent state. Opening read-write a
// file this process already has open read-only turns the shared Pager into a read-write one;
// opening read-only a file open read-write gives the read-write Pager. mode() therefore tells
// the strongest mode any opener asked for; a handle that must not write keeps its own flag.
//
// Other processes. A read-write Pager holds an exclusive lock on the file for as long as it
// lives, a read-only one a shared lock. So a reader in another process only ever sees
// committed data and the file never changes under it: while one process has the file open for
// writing, every other Corvane process is refused (FileInUse), and a file open for reading in
// one process cannot be opened for writing in another. Readers share freely.
class Pager {
public:
    enum class Mode { ReadOnly, ReadWrite };

    // The points of a commit, in order, at which a test may interrupt it.
    enum class CommitStep {
        PagesReady,       // the transaction listeners have run; no journal yet, the file untouched
        JournalWritten,   // journal written, not yet synced; the file untouched
        JournalSynced,    // journal and folder synced; the file untouched
        PagesHalfWritten, // about half the changed pages written to the file
        PagesWritten,     // every page written, the file not yet synced
        FileSynced,       // file synced, journal still there
        JournalRemoved,   // journal removed, folder not yet synced
    };
    using CommitHook = std::function<void(CommitStep)>;

    // Opens the file, or gives the Pager this process already has on it. Recovers from a
    // journal left by a crashed writer first. Throws DbError: FileNotFound, InvalidPath (not a
    // file), ReadOnlyDatabase (read-write asked but the file or its folder is read-only, or a
    // needed recovery is impossible because of that; the file is left untouched), FileInUse
    // (another process holds a conflicting lock), CannotOpenFile.
    static std::shared_ptr<Pager> open(const std::string& path, Mode mode);
    ~Pager();
    Pager(const Pager&) = delete;
    Pager& operator=(const Pager&) = delete;

    const std::string& path() const { return path_; }
    Mode mode() const { return mode_; }
    // Size in bytes, pages appended in the open transaction included.
    std::uint64_t fileSize() const { return fileSize_; }

    // The first bytes of the file, before the page size is known.
    std::vector<std::uint8_t> readPrefix(std::size_t bytes) const;

    // Setting the size already set keeps the cache; changing it inside a transaction is an error.
    void setPageSize(std::uint32_t size);
    std::uint32_t pageSize() const { return pageSize_; }
    std::uint32_t pageCount() const;

    // Page n, always pageSize() bytes; throws DbError(CorruptDatabase) when n lies outside the
    // file. Inside a transaction this is the page as changed so far. The buffer never changes
    // later: modify() copies a page that a reader still holds. Several threads may read at once
    // while no thread changes anything (no transaction begun, committed or rolled back and no
    // page modified meanwhile).
    PagePtr read(std::uint32_t n);

    // A reader's own page buffers for readStretch(), reused from one stretch to the next.
    using StretchBuffers = std::vector<std::shared_ptr<PageBuffer>>;

    // Pages pages[0..count) into out[0..count), as read() gives them, but without the cache:
    // a page changed in the open transaction is that change, the others come straight from the
    // file, each run of consecutive pages with one read, into `buffers` (those no one holds
    // any longer are reused). Throws DbError(CorruptDatabase) for a page outside the file. Safe
    // alongside other readers under the same terms as read().
    void readStretch(const std::uint32_t* pages, std::size_t count, StretchBuffers& buffers,
                     std::vector<PagePtr>& out);

    // The pages as read() gives them now, for readers in other threads while this thread goes
    // on changing the open transaction: a thread holding a FrozenReads for it reads this
    // Pager (read(), readStretch()) as it was when frozen, never what changed since, so it
    // must only read pages that those changes leave alone (another table's, say). Made while
    // no other thread uses the Pager; null when a changed page lies in the spill file or the
    // changed pages take more than `heldAtMost` bytes. It holds the changed pages of the
    // moment (which the Pager might otherwise spill), and is given up before the transaction
    // ends.
    class Frozen {
    public:
        const Pager& pager() const { return *pager_; }

    private:
        friend class Pager;
        const Pager* pager_ = nullptr;
        std::uint32_t pages_ = 0;
        std::vector<std::pair<std::uint32_t, PagePtr>> changed_; // by page number
        const PagePtr* find(std::uint32_t n) const;
    };
    std::shared_ptr<const Frozen> freeze(std::size_t heldAtMost) const;
    // The reads of this thread go to `frozen` (when not null) while this lives.
    class FrozenReads {
    public:
        explicit FrozenReads(const Frozen* frozen);
        ~FrozenReads();
        FrozenReads(const FrozenReads&) = delete;
        FrozenReads& operator=(const FrozenReads&) = delete;

    private:
        const Frozen* outer_;
    };

    // Forgets every cached page (after the file was changed underneath). Changes of an open
    // transaction are kept.
    void dropCache();
    // The same for one page that was changed underneath; listeners hear of it as of a change.
    void dropCachedPage(std::uint32_t n);
    // The file was cut short or grew underneath: its size is read again, pages beyond the new
    // end are forgotten and listeners hear of the new size. Outside a transaction only.
    void reloadSize();

    // Transactions; see above. begin() on a read-only Pager is DbError(ReadOnlyDatabase).
    // commit() and rollback() without begin() are programming errors (std::logic_error).
    // A commit that fails throws DbError, ends the whole transaction and leaves the file as it
    // was before it; if even that cannot be done, the Pager refuses all further work and the
    // journal stays for the next open to repair. A Pager released inside a transaction
    // discards it.
    void begin();
    void commit();
    void rollback();
    bool inTransaction() const { return depth_ > 0; }
    int transactionDepth() const { return depth_; }

    // A writable copy of page n (n < pageCount()) inside a transaction; later read(n) give it.
    // The reference stays valid until the next modify(n), commit or rollback; do not resize it.
    PageBuffer& modify(std::uint32_t n);
    // Appends a zero-filled page at the end of the file inside a transaction; returns its number.
    std::uint32_t allocatePage();

    // How much memory the open transaction's changed pages may take before the least recently
    // used go to the spill file (see below); 16 MB unless set. The number of changed pages
    // held in memory now.
    void setSpillAbove(std::size_t bytes) { spillBytes_ = bytes; }
    // Keeps the changed pages in memory from now until the transaction ends, for one whose
    // remaining work is its commit: pages sent to the spill file at the nested commits before
    // it would only be read back.
    void holdChangedPages() { holding_ = true; }
    std::size_t changedPagesInMemory() const { return inMemory_; }

    // Counts every change of what read() may return (modify, allocatePage, rollback), so that
    // layers keeping decoded structures can tell when to read them again.
    std::uint64_t changeCount() const { return changeCount_; }

    // Told of every change of what read() returns, page by page, so that a layer keeping
    // structures decoded from pages (see ReadTrace) can drop exactly those built from a page
    // that changed. Called in the thread that changes the Pager; must neither throw nor use the
    // Pager. A listener stops listening before it goes.
    class ChangeListener {
    public:
        virtual ~ChangeListener() = default;
        // Page n reads differently now: modified, appended, or put back by a rollback.
        virtual void pageChanged(std::uint32_t n) noexcept = 0;
        // The file grew or (a rollback taking back appended pages) shrank to `pages` pages.
        virtual void sizeChanged(std::uint32_t pages, bool shrank) noexcept = 0;
        // Any page may read differently now (the cache was dropped).
        virtual void everythingChanged() noexcept = 0;
    };
    void addListener(ChangeListener* listener);
    void removeListener(ChangeListener* listener);

    // The pages of this Pager read in this thread while the trace lives (traces nest, each
    // records), and what of the file's size was relied on: whether a read beyond the end was
    // refused or a reader left out pages beyond it (noteSizeUsed), which a growing file would
    // change, and the fewest pages a reader's checks took the file to have (noteSizeAtLeast),
    // which a shrinking one would. Together they tell a ChangeListener what a structure
    // decoded meanwhile rests on.
    class ReadTrace {
    public:
        explicit ReadTrace(const Pager& pager);
        ~ReadTrace();
        ReadTrace(const ReadTrace&) = delete;
        ReadTrace& operator=(const ReadTrace&) = delete;
        // The pages read, in ascending order, each once.
        std::vector<std::uint32_t> pages() const;
        bool sizeUsed() const { return sizeUsed_; }
        std::uint32_t leastPages() const { return leastPages_; }

    private:
        friend class Pager;
        const Pager* pager_;
        ReadTrace* outer_;
        std::vector<std::uint32_t> pages_;
        bool sizeUsed_ = false;
        std::uint32_t leastPages_ = 0;
    };
    // Tells the traces of this thread that a reader left out what lies beyond the end.
    void noteSizeUsed() const;
    // Tells them that a reader's check passed because the file has at least `pages` pages.
    void noteSizeAtLeast(std::uint32_t pages) const;

    // What the Pager has to tell the user outside of any error: a journal that did not fit its
    // file and was moved aside. Called in the thread that opens the file; without a handler
    // the text goes to standard error.
    using NoticeHandler = std::function<void(const std::string&)>;
    static void setNoticeHandler(NoticeHandler handler);

    // Pages a commit leaves as they are but whose state ties its journal to this database (see
    // Journal): called at each commit; it must neither throw nor use the Pager.
    using WatchedPages = std::function<std::vector<std::uint32_t>()>;
    void setWatchedPages(WatchedPages pages) { watch_ = std::move(pages); }

    // For tests: called at each step of the outermost commit. An exception thrown by the hook
    // is treated like a failed write at that point.
    void setCommitHook(CommitHook hook) { hook_ = std::move(hook); }

    // Work that belongs to the end of a transaction, such as rebuilding the indexes of the
    // tables whose rows changed. A listener is enlisted in the open transaction and kept alive
    // by the Pager until the transaction ends, so it may outlive whoever enlisted it.
    class TransactionListener {
    public:
        virtual ~TransactionListener() = default;
        // The outermost commit is about to write. The transaction is still open, so changes
        // made here are part of the same atomic commit. The listeners are called in the order
        // they were enlisted, round after round until a round changes no page. An exception
        // fails the commit: the transaction is discarded and the exception reaches the caller
        // of commit().
        virtual void beforeCommit() = 0;
        // The group begun at nesting depth `depth` (2 or more) was committed into the one
        // around it. Must not throw.
        virtual void afterNestedCommit(int depth) noexcept = 0;
        // A rollback undid the group begun at nesting depth `depth` (1: the whole transaction,
        // also when a failed commit discarded it). Must not throw.
        virtual void afterRollback(int depth) noexcept = 0;
    };
    // Inside a transaction; enlisting a listener twice keeps it once.
    void enlist(std::shared_ptr<TransactionListener> listener);

private:
    friend class PagerRegistry;

    Pager(std::string path, std::string canonical, Mode mode);
    void lockAndRecover(Mode mode);
    void recoverHotJournal(bool sharedLock);
    void removeTornJournal();
    void setJournalAside(const std::string& why);
    static void notice(const std::string& text);
    void upgradeToReadWrite();
    void checkUsable() const;
    void requireTransaction(const char* what) const;
    void writeTransaction();
    bool copySpilledRun(const std::uint32_t* pages, std::size_t count);
    void discardTransaction();
    std::vector<std::uint32_t> undone_; // the pages a discard puts back, kept for its room
    void cachePut(std::uint32_t n, PagePtr page);
    void step(CommitStep s) {
        if (hook_) {
            hook_(s);
        }
    }

    std::string path_;      // as the first opener spelled it
    std::string canonical_; // the registry's key
    std::string folder_;
    std::string journalPath_;
    Mode mode_;
    PagerFile file_;
    std::unique_ptr<FileLock> lock_;
    std::uint64_t fileSize_ = 0;      // what read() sees
    std::uint64_t committedSize_ = 0; // what the file holds
    std::uint32_t pageSize_ = 0;
    unsigned filePerms_ = 0644;

    struct Entry {
        PagePtr page;
        std::list<std::uint32_t>::iterator lru;
    };
    std::unordered_map<std::uint32_t, Entry> cache_;
    std::list<std::uint32_t> lru_;
    std::mutex cacheMutex_; // guards cache_ and lru_ for concurrent readers
    static constexpr std::size_t kCachePages = 512;

    // The open transaction: every changed or appended page, and one savepoint per begin().
    // A changed page is held in memory, or in the spill file once the transaction holds more
    // than spillBytes_ of them (the least recently used go there whenever a nested group is
    // committed, the point at which no caller holds a page from modify()). The spill file is
    // an unnamed file beside the database that never outlives the process; the database itself
    // is untouched until the commit, which reads the pages back from there.
    struct DirtyPage {
        std::shared_ptr<PageBuffer> buffer; // null while only the spill file holds the page
        std::uint64_t slot = kNoSlot;       // its place in the spill file, if it has one
        bool slotCurrent = false;           // the slot holds the page as it is now
        alignas(8) std::uint64_t used = 0;  // when last changed or read (for spilling)
    };
    static constexpr std::uint64_t kNoSlot = ~std::uint64_t{0};
    std::size_t spillBytes_ = std::size_t{16} << 20;
    // A savepoint keeps the state of each page before its first change inside that level
    // (none: the page was not changed before), so that a rollback of the level can put it back.
    struct Savepoint {
        std::uint64_t fileSize = 0;
        std::unordered_map<std::uint32_t, std::optional<DirtyPage>> before;
    };
    int depth_ = 0;
    std::unordered_map<std::uint32_t, DirtyPage> dirty_;
    std::size_t inMemory_ = 0; // dirty pages with a buffer
    std::atomic<std::uint64_t> uses_{0};
    // Notes a use of a changed page; readers may do so at the same time.
    void used(DirtyPage& page) {
        std::atomic_ref<std::uint64_t>(page.used).store(
            uses_.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
    PagerFile spill_;
    std::uint64_t spillEnd_ = 0;
    mutable std::mutex spillMutex_; // guards spillReads_ for concurrent readers
    mutable std::unordered_map<std::uint64_t, PagePtr> spillReads_; // by slot
    static constexpr std::size_t kSpillReads = 256;
    std::vector<Savepoint> savepoints_;
    // What ended transactions and groups leave behind, kept for the next ones so that changing
    // a page does not allocate anew each time: page buffers no one else holds (a few dozen at
    // most), the nodes of the changed-page table, and savepoints with their tables' room.
    std::vector<std::shared_ptr<PageBuffer>> spare_;
    static constexpr std::size_t kSparePages = 32;
    std::vector<decltype(dirty_)::node_type> spareNodes_;
    std::vector<decltype(Savepoint::before)::node_type> spareBeforeNodes_;
    std::vector<Savepoint> spareSavepoints_;
    static constexpr std::size_t kSpareSavepoints = 8;
    // A buffer holding a copy of `page`, or zeros when null.
    std::shared_ptr<PageBuffer> freshBuffer(const PageBuffer* page);
    void giveBack(std::shared_ptr<PageBuffer>& buffer) noexcept;
    void giveBack(Savepoint& savepoint) noexcept;
    // A changed page's node taken out of the table, kept for later with its buffer.
    void giveBack(decltype(dirty_)::node_type node) noexcept;
    // Forgets every changed page (their buffers and nodes kept for later), the spill file and
    // the savepoints: the state of no transaction.
    void endTransactionState();
    std::unordered_map<std::uint32_t, DirtyPage>::iterator addDirty(std::uint32_t n,
                                                                    DirtyPage page);
    // Records in `savepoint` the state of page n before its first change there.
    void keepBefore(Savepoint& savepoint, std::uint32_t n, std::optional<DirtyPage> before);
    // The page as the transaction has it, read back from the spill file when it is there.
    PagePtr contents(const DirtyPage& page) const;
    std::shared_ptr<PageBuffer> loadSpilled(std::uint64_t slot) const;
    void setDirty(std::uint32_t n, std::optional<DirtyPage> page);
    void spillIfFull();
    void endSpill();
    std::uint64_t changeCount_ = 0;
    bool broken_ = false;
    bool holding_ = false; // holdChangedPages() until the transaction ends
    CommitHook hook_;
    WatchedPages watch_;
    std::vector<std::shared_ptr<TransactionListener>> listeners_; // of the open transaction
    std::vector<ChangeListener*> changeListeners_;
    void noteRead(std::uint32_t n) const;
    void changed(std::uint32_t n);
    void resized(std::uint64_t from);
    void runBeforeCommit();
    void notifyRollback(int depth);
};

} // namespace corvane::jet
