/*
 * Remembers a path and a record source, and opens them only in refresh(), which keeps its database
 * handle for later refreshes.
 */
#include "reports/DataControl.h"

namespace corvane::reports {

void DataControl::setDatabaseName(const std::string& path) {
    // A handle on the old file must not serve the new path; setting the same path again keeps it.
    if (path != path_) {
        database_.reset();
    }
    path_ = path;
}

void DataControl::setRecordSource(std::string source) {
    source_ = std::move(source);
    // Values given for an earlier selection must not reach this one.
    parameters_ = {};
    parametersGiven_ = false;
}

void DataControl::setRecordSource(std::string source, sql::Parameters parameters) {
    source_ = std::move(source);
    parameters_ = std::move(parameters);
    parametersGiven_ = true;
}

db::Recordset DataControl::refresh() {
    if (database_ == nullptr || !database_->isOpen()) {
        database_ = db::Database::open(path_);
    }
    // Opened as the grid's data source is by default; the grids never change a row.
    if (parametersGiven_) {
        return database_->openRecordset(source_, parameters_, db::RecordsetType::Dynaset);
    }
    return database_->openRecordset(source_, db::RecordsetType::Dynaset);
}

} // namespace corvane::reports
