#pragma once

#include "db/Database.h"
#include "db/Recordset.h"
#include "db/sql/Parameters.h"

#include <memory>
#include <string>

namespace corvane::reports {

// The data source of a grid: a database handle of its own on the database file and a record
// source (a table name or a selection, with the values of its parameters), opened afresh at
// each refresh.
class DataControl {
public:
    void setDatabaseName(const std::string& path);
    const std::string& databaseName() const { return path_; }
    void setRecordSource(std::string source);
    // A selection whose parameters take these typed values.
    void setRecordSource(std::string source, sql::Parameters parameters);
    const std::string& recordSource() const { return source_; }

    // Opens the record source through the handle (opening the database when needed).
    db::Recordset refresh();

private:
    std::string path_;
    std::shared_ptr<db::Database> database_;
    std::string source_;
    sql::Parameters parameters_;
    bool parametersGiven_ = false;
};

} // namespace corvane::reports
