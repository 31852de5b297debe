#include "engine/CompareDatabase.h"

#include "core/DbError.h"
#include "core/Transaction.h"
#include "db/JetStorage.h"
#include "db/TableDefBuilder.h"

#include <cctype>

namespace corvane::engine {

namespace {

[[noreturn]] void tableNotFound(const std::string& name) {
    throw DbError(err::TableNotFound,
                  "The Microsoft Jet database engine cannot find the input table or query '" +
                      name + "'. Make sure it exists and that its name is spelled correctly.");
}

// The name as a statement writes it: bare when it is a plain word, otherwise in brackets.
std::string statementName(const std::string& name) {
    bool plain = !name.empty() && std::isalpha(static_cast<unsigned char>(name[0])) != 0;
    for (char c : name) {
        plain = plain && (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_');
    }
    if (plain) {
        return name;
    }
    if (name.find(']') != std::string::npos) {
        throw DbError(err::InvalidName, "The name '" + name +
                                            "' holds a closing bracket ']', which a name may "
                                            "not contain.");
    }
    return "[" + name + "]";
}

db::IndexSpec toIndex(const jet::NewIndex& index) {
    return db::IndexSpec{index.name, index.fields, index.primary, index.unique};
}

} // namespace

CompareDatabase::RowWriter::RowWriter(db::Database& database,
                                      std::shared_ptr<const jet::TableLayout> table)
    : database_(database), table_(std::move(table)) {}

jet::RowId CompareDatabase::RowWriter::insertRow(const std::vector<Value>& values) {
    return jet::RowId::fromHandle(database_.storage().insertRowWithId(table_->name, values));
}

void CompareDatabase::RowWriter::insertRows(const std::vector<std::vector<Value>>& rows) {
    database_.storage().insertRows(table_->name, rows);
}

void CompareDatabase::Schema::createTable(const std::string& name,
                                          const std::vector<jet::NewColumn>& fields,
                                          const std::vector<jet::NewIndex>& indexes) {
    db::TableDefBuilder table(name);
    for (const jet::NewColumn& f : fields) {
        db::FieldSpec field = db::TableDefBuilder::createField(f.name, f.type, f.size);
        field.allowZeroLength = f.allowZeroLength;
        field.required = f.required;
        table.appendField(field);
    }
    for (const jet::NewIndex& ix : indexes) {
        table.appendIndex(toIndex(ix));
    }
    database_.appendTableDef(table);
}

void CompareDatabase::Schema::createIndex(const std::string& table, const jet::NewIndex& index) {
    database_.appendIndex(table, toIndex(index));
}

void CompareDatabase::Schema::dropTable(const std::string& name) {
    database_.deleteTableDef(name);
}

std::shared_ptr<CompareDatabase> CompareDatabase::open(const std::string& path) {
    return std::make_shared<CompareDatabase>(db::Database::open(path));
}

CompareDatabase::CompareDatabase(std::shared_ptr<db::Database> database)
    : database_(std::move(database)) {
    if (!database_) {
        throw DbError(err::ObjectInvalid, "Object invalid or no longer set: no database.");
    }
}

std::shared_ptr<jet::JetDatabase> CompareDatabase::jet() {
    database_->storage().catalog(); // reads the catalog again when the file changed
    return database_->jetShared();
}

std::shared_ptr<const jet::TableLayout> CompareDatabase::findExact(const std::string& name) {
    db::JetStorage& storage = database_->storage();
    for (const jet::CatalogEntry& entry : storage.catalog()) {
        if (entry.name == name) {
            jet::CatalogEntry found = entry;
            return storage.jet().tableDef(found);
        }
    }
    return nullptr;
}

std::shared_ptr<const jet::TableLayout> CompareDatabase::table(const std::string& name) {
    auto t = database_->storage().tableDef(name);
    if (!t) {
        tableNotFound(name);
    }
    return t;
}

std::vector<db::Field> CompareDatabase::fields(const jet::TableLayout& table) {
    return database_->tableDef(table.name).fields();
}

std::unique_ptr<CompareDatabase::RowWriter> CompareDatabase::writer(const std::string& name) {
    return std::make_unique<RowWriter>(*database_, table(name));
}

std::unique_ptr<jet::TableLoader> CompareDatabase::loader(const std::string& name) {
    return database_->storage().loader(name);
}

long CompareDatabase::deleteAll(const std::string& name) {
    return static_cast<long>(database_->execute("DELETE * FROM " + statementName(name) + ";"));
}

void CompareDatabase::atomically(const std::function<void()>& change) {
    Transaction<db::Database> transaction(*database_);
    change();
    transaction.commit();
}

} // namespace corvane::engine
