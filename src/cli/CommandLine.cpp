/*
 * Takes options out of the argument list as they are read, so the order of calls matters:
 * positional() comes last and judges what is left. help() only looks and removes nothing.
 */
#include "cli/CommandLine.h"

#include <algorithm>

namespace corvane::cli {

bool CommandLine::help() const {
    return std::any_of(args_.begin(), args_.end(),
                       [](const std::string& a) { return a == "--help" || a == "-h"; });
}

// Removes one occurrence; a repeated flag stays behind and positional() refuses it as unknown.
bool CommandLine::flag(const std::string& name) {
    auto it = std::find(args_.begin(), args_.end(), "--" + name);
    if (it == args_.end()) {
        return false;
    }
    args_.erase(it);
    return true;
}

std::vector<std::string> CommandLine::options(const std::string& name) {
    // Each option() call takes the first occurrence away, so the next finds the one after.
    const std::string absent(1, '\0');
    std::vector<std::string> out;
    // The absent mark is a single NUL character, which no command-line argument can hold, so an
    // empty value such as `--only=` does not end the loop.
    for (std::string v = option(name, absent); v != absent; v = option(name, absent)) {
        out.push_back(v);
    }
    return out;
}

std::string CommandLine::option(const std::string& name, const std::string& fallback) {
    const std::string key = "--" + name;
    for (std::size_t k = 0; k < args_.size(); ++k) {
        if (args_[k] == key) {
            if (k + 1 >= args_.size()) {
                throw UsageError("option " + key + " needs a value");
            }
            // The next argument is the value even if it starts with dashes. From `f --key id` this
            // returns `id` and leaves `f`.
            std::string v = args_[k + 1];
            args_.erase(args_.begin() + static_cast<std::ptrdiff_t>(k),
                        args_.begin() + static_cast<std::ptrdiff_t>(k + 2));
            return v;
        }
        // The equals sign in the prefix keeps `--keys=a` from matching `--key`; `--key=a=b` gives
        // `a=b`.
        if (args_[k].rfind(key + "=", 0) == 0) {
            std::string v = args_[k].substr(key.size() + 1);
            args_.erase(args_.begin() + static_cast<std::ptrdiff_t>(k));
            return v;
        }
    }
    return fallback;
}

std::vector<std::string> CommandLine::positional(std::size_t count, const std::string& usage) {
    for (const auto& a : args_) {
        if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
            throw UsageError("unknown option " + a + "; usage: " + usage);
        }
    }
    if (args_.size() != count) {
        throw UsageError("wrong number of arguments; usage: " + usage);
    }
    return args_;
}

} // namespace corvane::cli
