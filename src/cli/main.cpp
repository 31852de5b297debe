#include "cli/CommandLine.h"
#include "cli/CompareCommand.h"
#include "cli/DemoCommand.h"
#include "cli/DetailsCommand.h"
#include "cli/ExportCommand.h"
#include "cli/HistoryCommand.h"
#include "cli/NewCommand.h"
#include "cli/SchemaCommand.h"
#include "cli/SqlCommand.h"
#include "cli/TablesCommand.h"
#include "core/DbError.h"
#include "db/Database.h"

#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace {

void usage(std::ostream& out) {
    out << "usage: corvane-cli COMMAND ARGS...\n"
        << "Commands:\n"
        << "  " << corvane::cli::TablesCommand::kUsage << "\n"
        << "  " << corvane::cli::SchemaCommand::kUsage << "\n"
        << "  " << corvane::cli::ExportCommand::kUsage << "\n"
        << "  " << corvane::cli::NewCommand::kUsage << "\n"
        << "  " << corvane::cli::SqlCommand::kUsage << "\n"
        << "  " << corvane::cli::CompareCommand::kUsage << "\n"
        << "  " << corvane::cli::DetailsCommand::kUsage << "\n"
        << "  " << corvane::cli::HistoryCommand::kUsage << "\n"
        << "  " << corvane::cli::DemoCommand::kUsage << "\n"
        << "Run 'corvane-cli COMMAND --help' for a command's options.\n";
}

} // namespace

int main(int argc, char** argv) {
    using namespace corvane::cli;
    std::ios::sync_with_stdio(false);
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        usage(std::cerr);
        return 2;
    }
    std::string command = args.front();
    CommandLine rest(std::vector<std::string>(args.begin() + 1, args.end()));
    corvane::db::Database::setNoticeHandler(
        [](const std::string& text) { std::cerr << "corvane-cli: " << text << "\n"; });
    try {
        int rc = 0;
        if (command == "--help" || command == "-h" || command == "help") {
            usage(std::cout);
        } else if (command == "tables") {
            rc = TablesCommand::run(rest, std::cout);
        } else if (command == "schema") {
            rc = SchemaCommand::run(rest, std::cout);
        } else if (command == "export") {
            rc = ExportCommand::run(rest, std::cout);
        } else if (command == "sql") {
            rc = SqlCommand::run(rest, std::cout);
        } else if (command == "new") {
            rc = NewCommand::run(rest, std::cout);
        } else if (command == "compare") {
            rc = CompareCommand::run(rest, std::cout);
        } else if (command == "details") {
            rc = DetailsCommand::run(rest, std::cout);
        } else if (command == "history") {
            rc = HistoryCommand::run(rest, std::cout);
        } else if (command == "demo") {
            rc = DemoCommand::run(rest, std::cout);
        } else {
            std::cerr << "corvane-cli: unknown command '" << command
                      << "'; run 'corvane-cli --help'\n";
            return 2;
        }
        std::cout.flush();
        return rc;
    } catch (const corvane::DbError& e) {
        std::cout.flush();
        std::cerr << "corvane-cli: " << e.text() << " (error " << e.number() << ")\n";
        return 1;
    } catch (const UsageError& e) {
        std::cerr << "corvane-cli: " << e.what() << "\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "corvane-cli: " << e.what() << "\n";
        return 1;
    }
}
