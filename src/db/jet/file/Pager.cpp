#include "db/jet/file/Pager.h"

#include "core/DbError.h"
#include "db/jet/file/FileLock.h"
#include "db/jet/file/Journal.h"
#include "db/jet/file/PagerRegistry.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>

namespace corvane::jet {

namespace {

// Whether this process may change the file or the folder's entries. A file or folder without
// any write permission counts as read-only even for a user whom the system would let write.
bool writable(const std::string& path, bool folder) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        return false;
    }
    return ::access(path.c_str(), folder ? (W_OK | X_OK) : W_OK) == 0;
}

DbError readOnly(const std::string& path) {
    return DbError(err::ReadOnlyDatabase,
                   "Cannot update. Database or object is read-only: '" + path + "'.");
}

DbError inUse(const std::string& path, bool byWriter) {
    return DbError(err::FileInUse, "The database '" + path + "' is opened " +
                                       (byWriter ? "for writing " : "") +
                                       "by another Corvane process.");
}

DbError outsideFile(std::uint32_t n) {
    return DbError(err::CorruptDatabase, "The database refers to page " + std::to_string(n) +
                                             ", which lies outside the file; it may be damaged.");
}

// The innermost trace of this thread; each one links to the one around it.
thread_local Pager::ReadTrace* currentTrace = nullptr;
thread_local const Pager::Frozen* currentFrozen = nullptr;

void removeJournal(const std::string& journalPath) {
    if (::unlink(journalPath.c_str()) != 0 && errno != ENOENT) {
        throw DbError(err::IoError, "Could not remove the journal '" + journalPath +
                                        "': " + std::strerror(errno) + ".");
    }
}

} // namespace

std::shared_ptr<Pager> Pager::open(const std::string& path, Mode mode) {
    return PagerRegistry::open(path, mode);
}

Pager::Pager(std::string path, std::string canonical, Mode mode)
    : path_(std::move(path)), canonical_(std::move(canonical)), mode_(mode) {
    folder_ = std::filesystem::path(canonical_).parent_path().string();
    journalPath_ = Journal::pathFor(canonical_);

    // Everything that could refuse a writer is checked before anything is changed.
    if (mode == Mode::ReadWrite && (!writable(canonical_, false) || !writable(folder_, true))) {
        throw readOnly(path_);
    }
    file_ = PagerFile::tryOpen(canonical_, mode == Mode::ReadWrite ? O_RDWR : O_RDONLY);
    if (!file_.isOpen()) {
        int e = errno;
        if (mode == Mode::ReadWrite && (e == EACCES || e == EROFS || e == EPERM)) {
            throw readOnly(path_);
        }
        throw DbError(err::CannotOpenFile,
                      "Could not open file '" + path_ + "': " + std::strerror(e) + ".");
    }
    struct stat st {};
    if (::fstat(file_.fd(), &st) == 0) {
        filePerms_ = st.st_mode & 0666;
    }
    lock_ = std::make_unique<FileLock>(canonical_);
    lockAndRecover(mode);
    fileSize_ = committedSize_ = file_.size();
    // Room for what ended transactions leave, so that keeping it never allocates.
    spare_.reserve(kSparePages);
    spareNodes_.reserve(kSparePages);
    spareBeforeNodes_.reserve(kSparePages);
    spareSavepoints_.reserve(kSpareSavepoints);
}

Pager::~Pager() = default;

void Pager::lockAndRecover(Mode mode) {
    const bool shared = mode == Mode::ReadOnly;
    if (!lock_->tryLock(shared ? FileLock::Kind::Shared : FileLock::Kind::Exclusive)) {
        throw inUse(path_, shared);
    }
    Journal journal;
    switch (journal.load(journalPath_)) {
    case Journal::State::Missing:
        return;
    case Journal::State::Torn:
        // Torn while it was written: the file itself was not touched yet.
        removeTornJournal();
        return;
    case Journal::State::Hot:
    case Journal::State::Unverifiable:
        recoverHotJournal(shared);
        return;
    }
}

// A journal that passes its checks while we hold a lock was left by a writer that died during
// a commit (a live writer keeps its exclusive lock): put the file back as it was before, if
// the journal fits the file as it is now; one that does not is set aside.
void Pager::recoverHotJournal(bool sharedLock) {
    if (sharedLock) {
        // Only other processes opening at this same moment can hold shared locks now; wait for
        // them briefly. If one of them repairs the file first, the journal is gone.
        bool exclusive = false;
        for (int attempt = 0; attempt < 200 && !exclusive; ++attempt) {
            exclusive = lock_->tryLock(FileLock::Kind::Exclusive);
            if (!exclusive) {
                if (::access(journalPath_.c_str(), F_OK) != 0) {
                    if (!lock_->tryLock(FileLock::Kind::Shared)) {
                        throw inUse(path_, true);
                    }
                    return lockAndRecover(Mode::ReadOnly);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        if (!exclusive) {
            throw inUse(path_, false);
        }
    }
    Journal journal;
    Journal::State state = journal.load(journalPath_);
    std::string misfit;
    if (state == Journal::State::Unverifiable) {
        misfit = "it was written by an earlier version of Corvane and names no state of the "
                 "file to match";
    } else if (state == Journal::State::Hot) {
        misfit = journal.mismatch(file_);
        if (!misfit.empty()) {
            misfit += ", so the file was replaced or changed after the save stopped";
        }
    }
    if (state == Journal::State::Torn) {
        removeTornJournal();
    } else if (!misfit.empty()) {
        setJournalAside(misfit);
    } else if (state == Journal::State::Hot) {
        if (!writable(canonical_, false) || !writable(folder_, true)) {
            throw DbError(err::ReadOnlyDatabase,
                          "The database '" + path_ +
                              "' was left half-saved by a Corvane process that stopped while "
                              "saving. It must be repaired before it can be read, but the file "
                              "or its folder is read-only.");
        }
        PagerFile rw;
        PagerFile& target = mode_ == Mode::ReadWrite ? file_ : rw;
        if (mode_ != Mode::ReadWrite) {
            rw = PagerFile::tryOpen(canonical_, O_RDWR);
            if (!rw.isOpen()) {
                throw readOnly(path_);
            }
        }
        journal.restore(target);
        removeJournal(journalPath_);
        PagerFile::syncDirectory(folder_);
    }
    if (sharedLock && !lock_->tryLock(FileLock::Kind::Shared)) {
        throw inUse(path_, true);
    }
}

// A journal that does not fit the file as it is now belongs to another file or to another
// state of this one: playing it back would write foreign pages over the file. The file is left
// as it is, the journal moved aside (kept, should the user want it), and the user told.
void Pager::setJournalAside(const std::string& why) {
    const std::string aside = Journal::asidePathFor(journalPath_);
    std::string where;
    const bool folderWritable = writable(folder_, true);
    if (folderWritable && ::rename(journalPath_.c_str(), aside.c_str()) == 0) {
        try {
            PagerFile::syncDirectory(folder_);
        } catch (const DbError&) {
        }
        where = "it was moved to '" + aside + "'";
    } else {
        const std::string reason =
            folderWritable ? std::strerror(errno) : "the folder is read-only";
        where = "it was left at '" + journalPath_ + "' (it could not be moved: " + reason +
                ") and the next save replaces it";
    }
    notice("The journal of an interrupted save found beside '" + path_ +
           "' does not belong to the file as it is now: " + why +
           ". It was not played back and the file is used as it is; " + where + ".");
}

namespace {

std::mutex noticeMutex;
Pager::NoticeHandler& noticeHandler() {
    static Pager::NoticeHandler handler;
    return handler;
}

} // namespace

void Pager::setNoticeHandler(NoticeHandler handler) {
    std::lock_guard<std::mutex> guard(noticeMutex);
    noticeHandler() = std::move(handler);
}

void Pager::notice(const std::string& text) {
    NoticeHandler handler;
    {
        std::lock_guard<std::mutex> guard(noticeMutex);
        handler = noticeHandler();
    }
    if (handler) {
        handler(text);
    } else {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
}

// Best effort: a torn journal that cannot be removed (read-only folder) is harmless, and the
// next writer replaces it.
void Pager::removeTornJournal() {
    if (writable(folder_, true) && ::unlink(journalPath_.c_str()) == 0) {
        try {
            PagerFile::syncDirectory(folder_);
        } catch (const DbError&) {
        }
    }
}

void Pager::upgradeToReadWrite() {
    checkUsable();
    if (mode_ == Mode::ReadWrite) {
        return;
    }
    if (!writable(canonical_, false) || !writable(folder_, true)) {
        throw readOnly(path_);
    }
    PagerFile rw = PagerFile::tryOpen(canonical_, O_RDWR);
    if (!rw.isOpen()) {
        throw readOnly(path_);
    }
    if (!lock_->tryLock(FileLock::Kind::Exclusive)) {
        // flock gave up the shared lock while converting; without it the file could change
        // under the readers of this Pager, so it is only usable again when the lock is back.
        if (!lock_->tryLock(FileLock::Kind::Shared)) {
            broken_ = true;
            dropCache();
        }
        throw inUse(path_, false);
    }
    file_ = std::move(rw);
    mode_ = Mode::ReadWrite;
}

void Pager::checkUsable() const {
    if (broken_) {
        throw DbError(err::IoError, "A change to the database '" + path_ +
                                        "' could not be saved or undone, or its lock was lost; "
                                        "open the database again to repair it.");
    }
}

void Pager::requireTransaction(const char* what) const {
    if (depth_ == 0) {
        throw std::logic_error(std::string("Pager::") + what + " outside a transaction");
    }
}

std::vector<std::uint8_t> Pager::readPrefix(std::size_t bytes) const {
    checkUsable();
    if (fileSize_ < bytes) {
        throw DbError(err::UnrecognizedFormat,
                      "Unrecognized database format '" + path_ + "': the file is too short.");
    }
    if (depth_ > 0 && pageSize_ != 0 && bytes <= pageSize_) {
        auto it = dirty_.find(0);
        if (it != dirty_.end()) {
            PagePtr page = contents(it->second);
            return std::vector<std::uint8_t>(page->begin(),
                                             page->begin() + static_cast<long>(bytes));
        }
    }
    std::vector<std::uint8_t> out(bytes);
    file_.readAt(0, out.data(), bytes);
    return out;
}

void Pager::setPageSize(std::uint32_t size) {
    if (size == pageSize_) {
        return;
    }
    if (depth_ > 0) {
        throw std::logic_error("Pager::setPageSize inside a transaction");
    }
    pageSize_ = size;
    spare_.clear();
    dropCache();
}

std::uint32_t Pager::pageCount() const {
    return pageSize_ == 0 ? 0 : static_cast<std::uint32_t>(fileSize_ / pageSize_);
}

Pager::ReadTrace::ReadTrace(const Pager& pager) : pager_(&pager), outer_(currentTrace) {
    pages_.reserve(64); // most structures rest on a few dozen pages at most
    currentTrace = this;
}

Pager::ReadTrace::~ReadTrace() {
    currentTrace = outer_;
}

std::vector<std::uint32_t> Pager::ReadTrace::pages() const {
    std::vector<std::uint32_t> out = pages_;
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

void Pager::noteRead(std::uint32_t n) const {
    for (ReadTrace* t = currentTrace; t != nullptr; t = t->outer_) {
        if (t->pager_ == this) {
            t->pages_.push_back(n);
        }
    }
}

void Pager::noteSizeUsed() const {
    for (ReadTrace* t = currentTrace; t != nullptr; t = t->outer_) {
        if (t->pager_ == this) {
            t->sizeUsed_ = true;
        }
    }
}

void Pager::noteSizeAtLeast(std::uint32_t pages) const {
    for (ReadTrace* t = currentTrace; t != nullptr; t = t->outer_) {
        if (t->pager_ == this) {
            t->leastPages_ = std::max(t->leastPages_, pages);
        }
    }
}

void Pager::addListener(ChangeListener* listener) {
    changeListeners_.push_back(listener);
}

void Pager::removeListener(ChangeListener* listener) {
    std::erase(changeListeners_, listener);
}

void Pager::changed(std::uint32_t n) {
    ++changeCount_;
    for (ChangeListener* l : changeListeners_) {
        l->pageChanged(n);
    }
}

void Pager::resized(std::uint64_t from) {
    if (from == fileSize_) {
        return;
    }
    for (ChangeListener* l : changeListeners_) {
        l->sizeChanged(pageCount(), fileSize_ < from);
    }
}

std::shared_ptr<const Pager::Frozen> Pager::freeze(std::size_t heldAtMost) const {
    if (dirty_.size() * std::size_t{pageSize_} > heldAtMost) {
        return nullptr;
    }
    auto frozen = std::make_shared<Frozen>();
    frozen->pager_ = this;
    frozen->pages_ = pageCount();
    frozen->changed_.reserve(dirty_.size());
    for (const auto& [n, page] : dirty_) {
        if (!page.buffer) {
            return nullptr;
        }
        frozen->changed_.emplace_back(n, page.buffer);
    }
    std::sort(frozen->changed_.begin(), frozen->changed_.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return frozen;
}

const PagePtr* Pager::Frozen::find(std::uint32_t n) const {
    auto it = std::lower_bound(changed_.begin(), changed_.end(), n,
                               [](const auto& e, std::uint32_t k) { return e.first < k; });
    return it != changed_.end() && it->first == n ? &it->second : nullptr;
}

Pager::FrozenReads::FrozenReads(const Frozen* frozen) : outer_(currentFrozen) {
    if (frozen != nullptr) {
        currentFrozen = frozen;
    }
}

Pager::FrozenReads::~FrozenReads() {
    currentFrozen = outer_;
}

PagePtr Pager::read(std::uint32_t n) {
    checkUsable();
    const Frozen* frozen =
        currentFrozen != nullptr && currentFrozen->pager_ == this ? currentFrozen : nullptr;
    if (pageSize_ == 0 || n >= (frozen != nullptr ? frozen->pages_ : pageCount())) {
        noteSizeUsed();
        throw outsideFile(n);
    }
    if (currentTrace != nullptr) {
        noteRead(n);
    }
    if (frozen != nullptr) {
        if (const PagePtr* page = frozen->find(n)) {
            return *page;
        }
    } else if (depth_ > 0) {
        auto it = dirty_.find(n);
        if (it != dirty_.end()) {
            used(it->second);
            return contents(it->second);
        }
    }
    {
        std::lock_guard<std::mutex> guard(cacheMutex_);
        auto it = cache_.find(n);
        if (it != cache_.end()) {
            lru_.splice(lru_.begin(), lru_, it->second.lru);
            return it->second.page;
        }
    }
    // Read without holding the lock, so that other readers go on meanwhile; should two read
    // the same page at once, both get the same bytes.
    auto page = std::make_shared<PageBuffer>(pageSize_);
    file_.readAt(static_cast<std::uint64_t>(n) * pageSize_, page->data(), pageSize_);
    cachePut(n, page);
    return page;
}

void Pager::readStretch(const std::uint32_t* pages, std::size_t count, StretchBuffers& buffers,
                        std::vector<PagePtr>& out) {
    checkUsable();
    out.assign(count, nullptr);
    if (buffers.size() < count) {
        buffers.resize(count);
    }
    const Frozen* frozen =
        currentFrozen != nullptr && currentFrozen->pager_ == this ? currentFrozen : nullptr;
    const std::uint32_t total = frozen != nullptr ? frozen->pages_ : pageCount();
    std::vector<iovec> iov;
    // Pages i in [first, i) of the stretch form a run of consecutive pages read from the file.
    std::size_t first = 0;
    auto flush = [&](std::size_t end) {
        if (first == end) {
            return;
        }
        iov.clear();
        for (std::size_t k = first; k < end; ++k) {
            iov.push_back({buffers[k]->data(), pageSize_});
        }
        const std::uint64_t offset = static_cast<std::uint64_t>(pages[first]) * pageSize_;
        ssize_t got = -1;
        do {
            got = ::preadv(file_.fd(), iov.data(), static_cast<int>(iov.size()),
                           static_cast<off_t>(offset));
        } while (got < 0 && errno == EINTR);
        // Whatever one call did not fill is read page by page, which reports errors and a file
        // that ends early.
        const std::size_t whole = got < 0 ? 0 : static_cast<std::size_t>(got) / pageSize_;
        for (std::size_t k = first + whole; k < end; ++k) {
            file_.readAt(static_cast<std::uint64_t>(pages[k]) * pageSize_, buffers[k]->data(),
                         pageSize_);
        }
        for (std::size_t k = first; k < end; ++k) {
            out[k] = buffers[k];
        }
    };
    constexpr std::size_t kMaxRun = 256; // within any system's limit on one call's buffers
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t n = pages[i];
        if (pageSize_ == 0 || n >= total) {
            noteSizeUsed();
            throw outsideFile(n);
        }
        if (currentTrace != nullptr) {
            noteRead(n);
        }
        const DirtyPage* changed = nullptr;
        const PagePtr* frozenChange = nullptr;
        if (frozen != nullptr) {
            frozenChange = frozen->find(n);
        } else if (depth_ > 0) {
            auto it = dirty_.find(n);
            if (it != dirty_.end()) {
                changed = &it->second;
            }
        }
        const bool isChanged = changed != nullptr || frozenChange != nullptr;
        if (isChanged || i - first >= kMaxRun || (i > first && n != pages[i - 1] + 1)) {
            flush(i);
            first = i;
        }
        if (isChanged) {
            out[i] = frozenChange != nullptr ? *frozenChange : contents(*changed);
            first = i + 1;
            continue;
        }
        std::shared_ptr<PageBuffer>& b = buffers[i];
        if (!b || b.use_count() > 1 || b->size() != pageSize_) {
            b = std::make_shared<PageBuffer>(pageSize_);
        }
    }
    flush(count);
}

void Pager::cachePut(std::uint32_t n, PagePtr page) {
    std::lock_guard<std::mutex> guard(cacheMutex_);
    auto it = cache_.find(n);
    if (it != cache_.end()) {
        it->second.page = std::move(page);
        lru_.splice(lru_.begin(), lru_, it->second.lru);
        return;
    }
    if (cache_.size() >= kCachePages) {
        cache_.erase(lru_.back());
        lru_.pop_back();
    }
    lru_.push_front(n);
    cache_.emplace(n, Entry{std::move(page), lru_.begin()});
}

void Pager::dropCache() {
    {
        std::lock_guard<std::mutex> guard(cacheMutex_);
        cache_.clear();
        lru_.clear();
    }
    for (ChangeListener* l : changeListeners_) {
        l->everythingChanged();
    }
}

void Pager::dropCachedPage(std::uint32_t n) {
    {
        std::lock_guard<std::mutex> guard(cacheMutex_);
        auto it = cache_.find(n);
        if (it != cache_.end()) {
            lru_.erase(it->second.lru);
            cache_.erase(it);
        }
    }
    changed(n);
}

void Pager::reloadSize() {
    checkUsable();
    if (depth_ > 0) {
        throw std::logic_error("Pager::reloadSize inside a transaction");
    }
    const std::uint64_t from = fileSize_;
    fileSize_ = committedSize_ = file_.size();
    {
        std::lock_guard<std::mutex> guard(cacheMutex_);
        const std::uint32_t pages = pageCount();
        for (auto it = cache_.begin(); it != cache_.end();) {
            if (it->first >= pages) {
                lru_.erase(it->second.lru);
                it = cache_.erase(it);
            } else {
                ++it;
            }
        }
    }
    ++changeCount_;
    resized(from);
}

void Pager::begin() {
    checkUsable();
    if (mode_ != Mode::ReadWrite) {
        throw readOnly(path_);
    }
    if (!spareSavepoints_.empty()) {
        savepoints_.push_back(std::move(spareSavepoints_.back()));
        spareSavepoints_.pop_back();
        savepoints_.back().fileSize = fileSize_;
    } else {
        savepoints_.push_back(Savepoint{fileSize_, {}});
    }
    ++depth_;
}

std::shared_ptr<PageBuffer> Pager::freshBuffer(const PageBuffer* page) {
    std::shared_ptr<PageBuffer> buffer;
    if (!spare_.empty()) {
        buffer = std::move(spare_.back());
        spare_.pop_back();
        if (page != nullptr) {
            std::copy(page->begin(), page->end(), buffer->begin());
        } else {
            std::fill(buffer->begin(), buffer->end(), std::uint8_t{0});
        }
        return buffer;
    }
    return page != nullptr ? std::make_shared<PageBuffer>(*page)
                           : std::make_shared<PageBuffer>(pageSize_, 0);
}

// Only a buffer no reader holds is used again: one a reader still has keeps what it had.
void Pager::giveBack(std::shared_ptr<PageBuffer>& buffer) noexcept {
    if (buffer && buffer.use_count() == 1 && buffer->size() == pageSize_ &&
        spare_.size() < kSparePages) {
        spare_.push_back(std::move(buffer));
    }
    buffer.reset();
}

void Pager::giveBack(Savepoint& savepoint) noexcept {
    auto& before = savepoint.before;
    while (!before.empty()) {
        auto node = before.extract(before.begin());
        if (node.mapped()) {
            giveBack(node.mapped()->buffer);
        }
        node.mapped().reset();
        if (spareBeforeNodes_.size() < kSparePages) {
            spareBeforeNodes_.push_back(std::move(node));
        }
    }
    if (spareSavepoints_.size() < kSpareSavepoints) {
        spareSavepoints_.push_back(std::move(savepoint));
    }
}

void Pager::giveBack(decltype(dirty_)::node_type node) noexcept {
    giveBack(node.mapped().buffer);
    node.mapped() = DirtyPage{};
    if (spareNodes_.size() < kSparePages) {
        spareNodes_.push_back(std::move(node));
    }
}

void Pager::endTransactionState() {
    while (!dirty_.empty()) {
        giveBack(dirty_.extract(dirty_.begin()));
    }
    endSpill();
    for (Savepoint& savepoint : savepoints_) {
        giveBack(savepoint);
    }
    savepoints_.clear();
    depth_ = 0;
}

std::unordered_map<std::uint32_t, Pager::DirtyPage>::iterator Pager::addDirty(std::uint32_t n,
                                                                              DirtyPage page) {
    if (spareNodes_.empty()) {
        return dirty_.emplace(n, std::move(page)).first;
    }
    auto node = std::move(spareNodes_.back());
    spareNodes_.pop_back();
    node.key() = n;
    node.mapped() = std::move(page);
    return dirty_.insert(std::move(node)).position;
}

void Pager::keepBefore(Savepoint& savepoint, std::uint32_t n, std::optional<DirtyPage> before) {
    if (spareBeforeNodes_.empty()) {
        savepoint.before.emplace(n, std::move(before));
        return;
    }
    auto node = std::move(spareBeforeNodes_.back());
    spareBeforeNodes_.pop_back();
    node.key() = n;
    node.mapped() = std::move(before);
    savepoint.before.insert(std::move(node));
}

PageBuffer& Pager::modify(std::uint32_t n) {
    requireTransaction("modify");
    checkUsable();
    if (pageSize_ == 0 || n >= pageCount()) {
        throw outsideFile(n);
    }
    auto it = dirty_.find(n);
    if (depth_ >= 2) {
        // First change of this page inside a nested group: keep the state before it (the
        // spill file's copy where it has the page as it is, so that no memory is held).
        Savepoint& savepoint = savepoints_.back();
        if (savepoint.before.find(n) == savepoint.before.end()) {
            if (it == dirty_.end()) {
                keepBefore(savepoint, n, std::nullopt);
            } else {
                DirtyPage kept = it->second;
                if (kept.slotCurrent) {
                    kept.buffer.reset();
                } else {
                    it->second.buffer = freshBuffer(it->second.buffer.get());
                }
                keepBefore(savepoint, n, std::move(kept));
            }
        }
    }
    if (it == dirty_.end()) {
        PagePtr original = read(n);
        it = addDirty(n, DirtyPage{freshBuffer(original.get())});
        ++inMemory_;
    } else if (!it->second.buffer) {
        it->second.buffer = loadSpilled(it->second.slot);
        ++inMemory_;
    } else if (it->second.buffer.use_count() > 1) {
        // A reader (or a savepoint) still holds this buffer; it keeps what it had.
        it->second.buffer = freshBuffer(it->second.buffer.get());
    }
    it->second.slotCurrent = false;
    used(it->second);
    changed(n);
    return *it->second.buffer;
}

std::uint32_t Pager::allocatePage() {
    requireTransaction("allocatePage");
    checkUsable();
    if (pageSize_ == 0) {
        throw std::logic_error("Pager::allocatePage before the page size is set");
    }
    const std::uint32_t n = pageCount();
    if (n == UINT32_MAX) {
        throw DbError(err::IoError, "The database '" + path_ + "' cannot grow any further.");
    }
    if (depth_ >= 2) {
        Savepoint& savepoint = savepoints_.back();
        if (savepoint.before.find(n) == savepoint.before.end()) {
            keepBefore(savepoint, n, std::nullopt);
        }
    }
    const std::uint64_t before = fileSize_;
    setDirty(n, DirtyPage{freshBuffer(nullptr), kNoSlot, false,
                          uses_.fetch_add(1, std::memory_order_relaxed) + 1});
    fileSize_ = static_cast<std::uint64_t>(n + 1) * pageSize_;
    changed(n);
    resized(before);
    return n;
}

void Pager::commit() {
    requireTransaction("commit");
    if (depth_ > 1) {
        // The inner group becomes part of the outer one. Where the outer group has no earlier
        // state of a page, the state before the inner group is also the state before the outer.
        Savepoint inner = std::move(savepoints_.back());
        savepoints_.pop_back();
        const int depth = depth_--;
        if (depth_ >= 2) {
            auto& outer = savepoints_.back().before;
            for (auto at = inner.before.begin(); at != inner.before.end();) {
                if (outer.find(at->first) == outer.end()) {
                    outer.insert(inner.before.extract(at++));
                } else {
                    ++at;
                }
            }
        }
        giveBack(inner); // what the outer group had already
        for (std::size_t k = 0; k < listeners_.size(); ++k) {
            listeners_[k]->afterNestedCommit(depth);
        }
        spillIfFull();
        return;
    }
    // A commit that fails is undone on the way out, the error passing through once (a commit
    // made to stop at a step, as tests and fuzzing do, pays for one unwinding, not three).
    struct UndoUnlessDone {
        Pager& pager;
        bool done = false;
        ~UndoUnlessDone() {
            if (done) {
                return;
            }
            try {
                pager.discardTransaction();
                pager.notifyRollback(1);
            } catch (...) {
                pager.broken_ = true; // half undone: only opening the file again repairs it
            }
        }
    } undo{*this};
    checkUsable();
    runBeforeCommit();
    writeTransaction();
    undo.done = true;
    listeners_.clear();
}

void Pager::enlist(std::shared_ptr<TransactionListener> listener) {
    requireTransaction("enlist");
    for (const auto& l : listeners_) {
        if (l == listener) {
            return;
        }
    }
    listeners_.push_back(std::move(listener));
}

void Pager::runBeforeCommit() {
    constexpr int kMaxRounds = 16;
    for (int round = 0; !listeners_.empty(); ++round) {
        if (round == kMaxRounds) {
            throw std::logic_error("Pager::commit: transaction listeners keep changing pages");
        }
        const std::uint64_t before = changeCount_;
        // A listener may enlist another one while it runs.
        for (std::size_t k = 0; k < listeners_.size(); ++k) {
            std::shared_ptr<TransactionListener> l = listeners_[k];
            l->beforeCommit();
        }
        if (changeCount_ == before) {
            return;
        }
    }
}

void Pager::notifyRollback(int depth) {
    if (depth > 1) {
        // The listeners enlisted so far, by place: one may enlist another meanwhile, which
        // did not take part in the group undone.
        const std::size_t count = listeners_.size();
        for (std::size_t k = 0; k < count; ++k) {
            listeners_[k]->afterRollback(depth);
        }
        return;
    }
    // The transaction is over: its listeners leave the list before they hear of it, and the
    // list's room is kept for the next transaction.
    std::vector<std::shared_ptr<TransactionListener>> listeners;
    listeners.swap(listeners_);
    for (const auto& l : listeners) {
        l->afterRollback(depth);
    }
    listeners.clear();
    if (listeners_.empty()) {
        listeners_.swap(listeners);
    }
}

void Pager::rollback() {
    requireTransaction("rollback");
    if (depth_ == 1) {
        discardTransaction();
        notifyRollback(1);
        return;
    }
    Savepoint inner = std::move(savepoints_.back());
    savepoints_.pop_back();
    const int depth = depth_--;
    for (auto& [n, before] : inner.before) {
        setDirty(n, std::move(before));
        changed(n);
    }
    giveBack(inner);
    const std::uint64_t size = fileSize_;
    fileSize_ = inner.fileSize;
    ++changeCount_;
    resized(size);
    notifyRollback(depth);
}

void Pager::discardTransaction() {
    std::vector<std::uint32_t>& undone = undone_;
    undone.clear();
    for (const auto& entry : dirty_) {
        undone.push_back(entry.first);
    }
    endTransactionState();
    const std::uint64_t size = fileSize_;
    fileSize_ = committedSize_;
    ++changeCount_;
    for (std::uint32_t n : undone) {
        changed(n);
    }
    resized(size);
}

PagePtr Pager::contents(const DirtyPage& page) const {
    if (page.buffer) {
        return page.buffer;
    }
    // A slot's bytes never change, so the last few read stay at hand (the usage maps, say,
    // which are read far more often than changed).
    {
        std::lock_guard<std::mutex> guard(spillMutex_);
        auto it = spillReads_.find(page.slot);
        if (it != spillReads_.end()) {
            return it->second;
        }
    }
    PagePtr loaded = loadSpilled(page.slot);
    std::lock_guard<std::mutex> guard(spillMutex_);
    if (spillReads_.size() >= kSpillReads) {
        spillReads_.clear();
    }
    spillReads_.emplace(page.slot, loaded);
    return loaded;
}

std::shared_ptr<PageBuffer> Pager::loadSpilled(std::uint64_t slot) const {
    if (slot == kNoSlot || !spill_.isOpen()) {
        throw std::logic_error("Pager: a spilled page without its copy");
    }
    auto page = std::make_shared<PageBuffer>(pageSize_);
    spill_.readAt(slot, page->data(), pageSize_);
    return page;
}

void Pager::setDirty(std::uint32_t n, std::optional<DirtyPage> page) {
    auto it = dirty_.find(n);
    if (it != dirty_.end() && it->second.buffer) {
        --inMemory_;
    }
    if (!page) {
        if (it != dirty_.end()) {
            giveBack(dirty_.extract(it));
        }
        return;
    }
    if (page->buffer) {
        ++inMemory_;
    }
    if (it != dirty_.end()) {
        giveBack(it->second.buffer);
        it->second = std::move(*page);
    } else {
        addDirty(n, std::move(*page));
    }
}

// Moves the least recently used changed pages to the spill file until half the allowance is
// left. Called where no caller holds a page from modify(): a copy of a spilled page's buffer
// that a reader still holds stays as it was.
void Pager::spillIfFull() {
    if (holding_) {
        return;
    }
    const std::size_t allowed = std::max<std::size_t>(2, spillBytes_ / pageSize_);
    if (inMemory_ <= allowed) {
        return;
    }
    if (!spill_.isOpen()) {
        spill_ = PagerFile::tryOpen(folder_, O_TMPFILE | O_RDWR, 0600);
        if (!spill_.isOpen()) {
            // No unnamed files here: a named one, removed at once.
            const std::string name = canonical_ + ".cvspill-" + std::to_string(::getpid());
            spill_ = PagerFile::tryOpen(name, O_RDWR | O_CREAT | O_EXCL, 0600);
            if (spill_.isOpen()) {
                ::unlink(name.c_str());
            }
        }
        if (!spill_.isOpen()) {
            return; // the pages stay in memory
        }
        spillEnd_ = 0;
    }
    struct Held {
        std::uint64_t used;
        std::uint32_t n;
        DirtyPage* page;
    };
    std::vector<Held> held;
    held.reserve(inMemory_);
    for (auto& [n, page] : dirty_) {
        if (page.buffer) {
            held.push_back({page.used, n, &page});
        }
    }
    std::sort(held.begin(), held.end(),
              [](const Held& a, const Held& b) { return a.used < b.used; });
    const std::size_t count = held.size() - allowed / 2;
    // Those that go are written in page order, so that the commit finds runs of pages side
    // by side in the spill file as in the database.
    std::sort(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(count),
              [](const Held& a, const Held& b) { return a.n < b.n; });
    std::vector<std::uint8_t> batch;
    std::uint64_t batchAt = spillEnd_;
    try {
        for (std::size_t k = 0; k < count; ++k) {
            DirtyPage& page = *held[k].page;
            if (!page.slotCurrent) {
                if (batch.size() >= (1u << 20)) {
                    spill_.writeAt(batchAt, batch.data(), batch.size());
                    batchAt += batch.size();
                    batch.clear();
                }
                page.slot = batchAt + batch.size();
                batch.insert(batch.end(), page.buffer->begin(), page.buffer->end());
            }
        }
        spill_.writeAt(batchAt, batch.data(), batch.size());
        spillEnd_ = batchAt + batch.size();
    } catch (const DbError&) {
        // The spill file is full or failing: the pages not yet written stay in memory.
        for (std::size_t k = 0; k < count; ++k) {
            DirtyPage& page = *held[k].page;
            if (!page.slotCurrent && page.slot != kNoSlot && page.slot >= batchAt) {
                page.slot = kNoSlot;
            }
        }
        spillEnd_ = batchAt;
        return;
    }
    for (std::size_t k = 0; k < count; ++k) {
        DirtyPage& page = *held[k].page;
        page.slotCurrent = true;
        giveBack(page.buffer);
        --inMemory_;
    }
}

void Pager::endSpill() {
    inMemory_ = 0;
    holding_ = false;
    {
        std::lock_guard<std::mutex> guard(spillMutex_);
        spillReads_.clear();
    }
    if (spill_.isOpen()) {
        spill_.close();
    }
    spillEnd_ = 0;
}

// Consecutive pages that only the spill file holds, one after the other there too, go from
// there to the file without passing through memory; false (nothing to count on) where they
// are not so or the system cannot copy between the two files.
bool Pager::copySpilledRun(const std::uint32_t* pages, std::size_t count) {
    if (count < 2 || !spill_.isOpen()) {
        return false;
    }
    std::uint64_t from = kNoSlot;
    for (std::size_t k = 0; k < count; ++k) {
        const DirtyPage& page = dirty_.at(pages[k]);
        if (page.buffer || page.slot == kNoSlot ||
            (k > 0 && page.slot != from + std::uint64_t{k} * pageSize_)) {
            return false;
        }
        if (k == 0) {
            from = page.slot;
        }
    }
    auto in = static_cast<off_t>(from);
    auto out = static_cast<off_t>(static_cast<std::uint64_t>(pages[0]) * pageSize_);
    std::size_t left = count * std::size_t{pageSize_};
    while (left > 0) {
        const ssize_t n = ::copy_file_range(spill_.fd(), &in, file_.fd(), &out, left, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false; // what was copied is written again the usual way
        }
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

void Pager::writeTransaction() {
    // The originals of the pages that really change go to the journal as they are found;
    // appended pages have none. The header page is kept whether it changes or not: it ties the
    // journal to this database. The pages come one at a time, from memory or the spill file.
    step(CommitStep::PagesReady);
    Journal::Writer journal(journalPath_, filePerms_, pageSize_, committedSize_, fileSize_);
    std::vector<std::uint32_t> pages;
    bool headerKept = false;
    bool fileTouched = false;
    PagerFile journalFile;
    try {
        PageBuffer original(pageSize_, 0);
        auto keepHeader = [&] {
            if (!headerKept && committedSize_ > 0) {
                file_.readUpTo(0, original.data(), pageSize_);
                journal.add(0, original.data(), original.data());
                headerKept = true;
            }
        };
        std::vector<std::uint32_t> order;
        order.reserve(dirty_.size());
        for (const auto& [n, page] : dirty_) {
            order.push_back(n);
        }
        std::sort(order.begin(), order.end()); // kept pages first, then the appended ones
        // The originals of consecutive kept pages come with one read.
        std::vector<std::uint8_t> originals;
        std::uint32_t runFirst = 0;
        std::uint32_t runCount = 0;
        auto originalOf = [&](std::size_t at) {
            const std::uint32_t n = order[at];
            if (n < runFirst || n - runFirst >= runCount) {
                constexpr std::size_t kRun = 64;
                std::size_t end = at + 1;
                while (end < order.size() && end - at < kRun && order[end] == order[end - 1] + 1 &&
                       static_cast<std::uint64_t>(order[end]) * pageSize_ < committedSize_) {
                    ++end;
                }
                runFirst = n;
                runCount = static_cast<std::uint32_t>(end - at);
                originals.assign(std::size_t{runCount} * pageSize_, 0);
                file_.readUpTo(static_cast<std::uint64_t>(n) * pageSize_, originals.data(),
                               originals.size());
            }
            return originals.data() + std::size_t{n - runFirst} * pageSize_;
        };
        for (std::size_t at = 0; at < order.size(); ++at) {
            const std::uint32_t n = order[at];
            PagePtr now = contents(dirty_.at(n));
            if (now->size() != pageSize_) {
                throw std::logic_error("Pager::commit: a changed page was resized");
            }
            const std::uint64_t offset = static_cast<std::uint64_t>(n) * pageSize_;
            if (offset < committedSize_) {
                const std::uint8_t* before = originalOf(at);
                if (std::memcmp(before, now->data(), pageSize_) == 0) {
                    continue;
                }
                journal.add(n, before, now->data());
                headerKept = headerKept || n == 0;
            } else {
                keepHeader(); // before the first appended page, among the kept ones
                journal.addAppended(n, now->data());
            }
            pages.push_back(n);
        }
        if (!pages.empty()) {
            keepHeader();
        }
        if (!pages.empty() && watch_) {
            for (std::uint32_t n : watch_()) {
                const std::uint64_t offset = static_cast<std::uint64_t>(n) * pageSize_;
                if (n != 0 && offset + pageSize_ <= committedSize_ && dirty_.count(n) == 0) {
                    file_.readAt(offset, original.data(), pageSize_);
                    journal.addWatched(n, original.data());
                }
            }
        }

        if (!pages.empty()) {
            journalFile = journal.finish();
            step(CommitStep::JournalWritten);
            journalFile.sync();
            journalFile.close();
            PagerFile::syncDirectory(folder_);
            step(CommitStep::JournalSynced);

            fileTouched = true;
            // Each run of consecutive pages (in ascending order) goes out in one call; a run
            // ends at the half-way point, so that the step is told there.
            const std::size_t half = (pages.size() + 1) / 2;
            constexpr std::size_t kMaxRun = 256; // within any system's limit on one call's buffers
            std::vector<PagePtr> run;
            std::vector<iovec> iov;
            for (std::size_t i = 0; i < pages.size();) {
                std::size_t end = i + 1;
                while (end < pages.size() && end != half && end - i < kMaxRun &&
                       pages[end] == pages[end - 1] + 1) {
                    ++end;
                }
                if (copySpilledRun(pages.data() + i, end - i)) {
                    if (i < half && end >= half) {
                        step(CommitStep::PagesHalfWritten);
                    }
                    i = end;
                    continue;
                }
                run.clear();
                iov.clear();
                for (std::size_t k = i; k < end; ++k) {
                    run.push_back(contents(dirty_.at(pages[k])));
                    iov.push_back({const_cast<std::uint8_t*>(run.back()->data()), pageSize_});
                }
                const std::uint64_t offset = static_cast<std::uint64_t>(pages[i]) * pageSize_;
                ssize_t put = -1;
                do {
                    put = ::pwritev(file_.fd(), iov.data(), static_cast<int>(iov.size()),
                                    static_cast<off_t>(offset));
                } while (put < 0 && errno == EINTR);
                // Whatever one call did not write is written page by page, which reports
                // the error.
                const std::size_t whole = put < 0 ? 0 : static_cast<std::size_t>(put) / pageSize_;
                for (std::size_t k = whole; k < run.size(); ++k) {
                    file_.writeAt(offset + k * pageSize_, run[k]->data(), pageSize_);
                }
                if (i < half && end >= half) {
                    step(CommitStep::PagesHalfWritten);
                }
                i = end;
            }
            step(CommitStep::PagesWritten);
            file_.sync();
            step(CommitStep::FileSynced);
            // Removing the journal is the point at which the commit counts as done.
            removeJournal(journalPath_);
        }
    } catch (...) {
        journalFile.close();
        if (!fileTouched) {
            ::unlink(journalPath_.c_str());
        } else {
            try {
                // The journal file is still there, so a crash while undoing is safe too.
                Journal written;
                if (written.load(journalPath_) != Journal::State::Hot) {
                    throw DbError(err::IoError,
                                  "The journal '" + journalPath_ + "' cannot be read back.");
                }
                written.restore(file_);
                ::unlink(journalPath_.c_str());
            } catch (...) {
                broken_ = true;
                dropCache();
            }
        }
        try {
            PagerFile::syncDirectory(folder_);
        } catch (...) {
        }
        throw;
    }

    for (auto& [n, page] : dirty_) {
        if (page.buffer) {
            cachePut(n, std::move(page.buffer));
        } else {
            // Spilled: what the cache may hold of it is from before the transaction.
            std::lock_guard<std::mutex> guard(cacheMutex_);
            auto it = cache_.find(n);
            if (it != cache_.end()) {
                lru_.erase(it->second.lru);
                cache_.erase(it);
            }
        }
    }
    endTransactionState();
    committedSize_ = fileSize_;

    if (!pages.empty()) {
        step(CommitStep::JournalRemoved);
        // Should this fail, a power loss could bring the journal back and undo the commit as a
        // whole on the next open: the file stays consistent, so the commit is not reported failed.
        try {
            PagerFile::syncDirectory(folder_);
        } catch (const DbError&) {
        }
    }
}

} // namespace corvane::jet
