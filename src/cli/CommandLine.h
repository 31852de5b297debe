#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::cli {

// A wrong use of the command line; main prints it with the command's usage hint.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The arguments of one command: positional ones and --options.
class CommandLine {
public:
    CommandLine(std::vector<std::string> args) : args_(std::move(args)) {}

    bool help() const;
    bool flag(const std::string& name);
    // The value after `--name`, or `fallback` when absent.
    std::string option(const std::string& name, const std::string& fallback);
    // Every value of a repeatable `--name`, in the order given.
    std::vector<std::string> options(const std::string& name);
    // The remaining arguments, which must be exactly `count` positional ones.
    std::vector<std::string> positional(std::size_t count, const std::string& usage);

private:
    std::vector<std::string> args_;
};

} // namespace corvane::cli
