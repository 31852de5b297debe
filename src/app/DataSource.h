#pragma once

#include "db/Recordset.h"

#include <QObject>

#include <memory>
#include <string>

namespace corvane::db {
class Database;
} // namespace corvane::db

namespace corvane::app {

// A window's data source: a database path and a record source (a table name or a SELECT),
// opened on demand through a handle of its own, which it keeps while the window lives.
class DataSource : public QObject {
    Q_OBJECT
public:
    DataSource(const char* name, std::string recordSource, QObject* parent);
    ~DataSource() override;

    void setDatabaseName(const std::string& path) { databaseName_ = path; }
    const std::string& databaseName() const { return databaseName_; }
    const std::string& recordSource() const { return recordSource_; }

    // Opens the record source; DbError when the database or the source cannot be opened.
    db::Recordset open(db::RecordsetType type);

private:
    std::string databaseName_;
    std::string recordSource_;
    std::shared_ptr<db::Database> database_;
};

} // namespace corvane::app
