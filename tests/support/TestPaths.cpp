#include "TestPaths.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <unistd.h>

namespace corvane::test {

namespace fs = std::filesystem;

fs::path sharedDir() {
    return fs::path(CORVANE_SHARED_DIR);
}

fs::path fixturesDir() {
    return sharedDir() / "fixtures";
}

fs::path sourceDir() {
    return fs::path(CORVANE_SOURCE_DIR);
}

std::vector<fs::path> allFixtureFiles() {
    std::vector<fs::path> files;
    for (const char* sub : {"access", "generated"}) {
        fs::path dir = fixturesDir() / sub;
        if (!fs::exists(dir)) {
            continue;
        }
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            if (entry.is_regular_file() && entry.path().extension() == ".mdb") {
                files.push_back(entry.path());
            }
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

namespace {

// The scratch folders this process made, removed when it ends (a whole run of the suite left
// some thousands behind otherwise). A child the kill tests fork and that exits normally leaves
// its parent's folders alone; CORVANE_KEEP_TEST_FILES=1 keeps them all for a look after a run.
class ScratchFolders {
public:
    void add(const fs::path& dir) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (std::find(dirs_.begin(), dirs_.end(), dir) == dirs_.end()) {
            dirs_.push_back(dir);
        }
    }

    ~ScratchFolders() {
        const char* keep = std::getenv("CORVANE_KEEP_TEST_FILES");
        if (::getpid() != owner_ || (keep != nullptr && *keep != '\0' && *keep != '0')) {
            return;
        }
        for (const fs::path& dir : dirs_) {
            std::error_code ignored;
            fs::remove_all(dir, ignored);
        }
    }

private:
    const pid_t owner_ = ::getpid();
    std::mutex mutex_;
    std::vector<fs::path> dirs_;
};

ScratchFolders& scratchFolders() {
    static ScratchFolders folders;
    return folders;
}

} // namespace

fs::path scratchDir(const std::string& name) {
    fs::path dir =
        fs::temp_directory_path() / ("corvane-test-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    scratchFolders().add(dir);
    return dir;
}

fs::path copyFixture(const fs::path& fixture, const std::string& testName) {
    fs::path dir = scratchDir(testName);
    fs::path target = dir / fixture.filename();
    fs::copy_file(fixture, target, fs::copy_options::overwrite_existing);
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
    return target;
}

} // namespace corvane::test
