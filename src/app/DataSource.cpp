/*
 * Ties a database path and a record source to one database handle. The setters only store what
 * they get; open() does the work, so the path and source must be set before it runs.
 */
#include "app/DataSource.h"

#include "db/Database.h"

namespace corvane::app {

DataSource::DataSource(const char* name, QObject* parent) : QObject(parent) {
    setObjectName(QString::fromLatin1(name));
}

DataSource::DataSource(const char* name, std::string recordSource, QObject* parent)
    : DataSource(name, parent) {
    recordSource_ = std::move(recordSource);
}

DataSource::~DataSource() = default;

void DataSource::setDatabaseName(const std::string& path) {
    // A different path drops the handle, so the next open() connects to the new file; the same
    // path keeps the handle already open.
    if (path != databaseName_) {
        database_.reset();
    }
    databaseName_ = path;
}

void DataSource::setRecordSource(std::string source) {
    recordSource_ = std::move(source);
    // Values given for the former source must not reach the new one.
    parameters_ = {};
    parametersGiven_ = false;
}

void DataSource::setRecordSource(std::string source, sql::Parameters parameters) {
    recordSource_ = std::move(source);
    parameters_ = std::move(parameters);
    parametersGiven_ = true;
}

db::Recordset DataSource::open(db::RecordsetType type) {
    if (database_ == nullptr || !database_->isOpen()) {
        database_ = db::Database::open(databaseName_);
    }
    if (parametersGiven_) {
        return database_->openRecordset(recordSource_, parameters_, type);
    }
    return database_->openRecordset(recordSource_, type);
}

} // namespace corvane::app
