#pragma once

#include "db/Recordset.h"
#include "db/sql/Parameters.h"

#include <QObject>

#include <memory>
#include <string>

namespace corvane::db {
class Database;
} // namespace corvane::db

namespace corvane::app {

// A window's data source (Data1, Data2): a database path and a record source (a table name or
// a selection, with typed values for its parameters), opened through a database handle of its
// own, which it keeps while the window lives and opens again when the path changes.
class DataSource : public QObject {
    Q_OBJECT
public:
    DataSource(const char* name, QObject* parent);
    DataSource(const char* name, std::string recordSource, QObject* parent);
    ~DataSource() override;

    void setDatabaseName(const std::string& path);
    const std::string& databaseName() const { return databaseName_; }
    void setRecordSource(std::string source);
    // A selection whose parameters take these typed values, never part of its text.
    void setRecordSource(std::string source, sql::Parameters parameters);
    const std::string& recordSource() const { return recordSource_; }

    // Opens the record source afresh; DbError when the database or the source cannot be opened.
    db::Recordset open(db::RecordsetType type = db::RecordsetType::Dynaset);

private:
    std::string databaseName_;
    std::string recordSource_;
    sql::Parameters parameters_;
    bool parametersGiven_ = false;
    std::shared_ptr<db::Database> database_;
};

} // namespace corvane::app
