#include "app/DataSource.h"

#include "db/Database.h"

namespace corvane::app {

DataSource::DataSource(const char* name, std::string recordSource, QObject* parent)
    : QObject(parent), recordSource_(std::move(recordSource)) {
    setObjectName(QString::fromLatin1(name));
}

DataSource::~DataSource() = default;

db::Recordset DataSource::open(db::RecordsetType type) {
    database_ = db::Database::open(databaseName_);
    return database_->openRecordset(recordSource_, type);
}

} // namespace corvane::app
