#include "db/DatabaseFile.h"

#include "core/DbError.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>

namespace corvane::db {

namespace {

std::recursive_mutex registryMutex; // a DatabaseFile may go while open() holds it
std::map<std::string, std::weak_ptr<DatabaseFile>>& registry() {
    static std::map<std::string, std::weak_ptr<DatabaseFile>> files;
    return files;
}

std::string canonicalPath(const std::string& path) {
    std::error_code ec;
    auto p = std::filesystem::canonical(path, ec);
    return ec ? std::filesystem::absolute(path).lexically_normal().string() : p.string();
}

} // namespace

std::shared_ptr<DatabaseFile> DatabaseFile::open(const std::string& path, bool forWriting) {
    std::lock_guard<std::recursive_mutex> guard(registryMutex);
    std::string key = canonicalPath(path);
    auto& files = registry();
    auto it = files.find(key);
    std::shared_ptr<DatabaseFile> file = it != files.end() ? it->second.lock() : nullptr;
    if (!file) {
        auto db = jet::JetDatabase::open(path, jet::Pager::Mode::ReadOnly);
        file = std::shared_ptr<DatabaseFile>(new DatabaseFile(path, std::move(db)));
        files[key] = file;
    }
    if (forWriting && !file->writePager_) {
        file->writePager_ = jet::Pager::open(path, jet::Pager::Mode::ReadWrite);
    }
    return file;
}

DatabaseFile::DatabaseFile(std::string path, std::shared_ptr<jet::JetDatabase> db)
    : path_(std::move(path)) {
    storage_ = std::make_unique<JetStorage>(std::move(db), [this] {
        if (!writePager_) {
            // Turns the Pager every handle shares into a writing one (or fails, for a
            // read-only file or one another process has open).
            writePager_ = jet::Pager::open(path_, jet::Pager::Mode::ReadWrite);
        }
    });
    storage_->setBeforeChange([this](const std::string& table) { notify(table); });
}

DatabaseFile::~DatabaseFile() {
    std::lock_guard<std::recursive_mutex> guard(registryMutex);
    auto& files = registry();
    std::erase_if(files, [](const auto& entry) { return entry.second.expired(); });
}

void DatabaseFile::watch(ChangeWatcher* watcher) {
    watchers_.push_back(watcher);
}

void DatabaseFile::unwatch(ChangeWatcher* watcher) {
    watchers_.erase(std::remove(watchers_.begin(), watchers_.end(), watcher), watchers_.end());
}

void DatabaseFile::notify(const std::string& table) {
    // A watcher may stop watching while it is told; walk a copy.
    std::vector<ChangeWatcher*> now = watchers_;
    for (ChangeWatcher* w : now) {
        if (std::find(watchers_.begin(), watchers_.end(), w) != watchers_.end()) {
            w->beforeChange(table);
        }
    }
}

} // namespace corvane::db
