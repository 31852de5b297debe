#include "db/jet/file/PagerRegistry.h"

#include "core/DbError.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>

namespace corvane::jet {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<Pager>> pagers;
};

Registry& registry() {
    static Registry* r = [] {
        auto* created = new Registry;
        // A child made by fork() shares the parent's open files and locks but is another
        // process: it must open files afresh and meet the parent's locks like any other.
        ::pthread_atfork([] { registry().mutex.lock(); }, [] { registry().mutex.unlock(); },
                         [] {
                             registry().pagers.clear();
                             registry().mutex.unlock();
                         });
        return created;
    }();
    return *r;
}

} // namespace

std::shared_ptr<Pager> PagerRegistry::open(const std::string& path, Pager::Mode mode) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        throw DbError(err::FileNotFound, "Could not find file '" + path + "'.");
    }
    if (!S_ISREG(st.st_mode)) {
        throw DbError(err::InvalidPath, "'" + path + "' is not a valid path: it is not a file.");
    }
    std::error_code ec;
    std::string canonical = std::filesystem::canonical(path, ec).string();
    if (ec) {
        throw DbError(err::FileNotFound, "Could not find file '" + path + "'.");
    }

    Registry& r = registry();
    // Declared before the guard: should this become the last owner, the Pager is released
    // (which takes the registry's lock) only after the guard has let go.
    std::shared_ptr<Pager> existing;
    std::lock_guard<std::mutex> guard(r.mutex);
    auto it = r.pagers.find(canonical);
    if (it != r.pagers.end()) {
        existing = it->second.lock();
        if (existing) {
            if (mode == Pager::Mode::ReadWrite) {
                existing->upgradeToReadWrite();
            }
            return existing;
        }
    }
    std::shared_ptr<Pager> pager(new Pager(path, canonical, mode), &PagerRegistry::release);
    r.pagers[canonical] = pager;
    return pager;
}

std::size_t PagerRegistry::openFiles() {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    std::size_t n = 0;
    for (const auto& [path, pager] : r.pagers) {
        n += pager.expired() ? 0 : 1;
    }
    return n;
}

void PagerRegistry::release(Pager* pager) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    auto it = r.pagers.find(pager->canonical_);
    if (it != r.pagers.end() && it->second.expired()) {
        r.pagers.erase(it);
    }
    // Destroyed under the lock, so that no new Pager on the same file is made (and refused by
    // this one's lock) before this one has let go of it.
    delete pager;
}

} // namespace corvane::jet
