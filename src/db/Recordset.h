#pragma once

#include "core/Value.h"

#include <memory>
#include <string>
#include <vector>

namespace corvane::db {

class DatabaseFile;
class RecordRows;

enum class RecordsetType { Default = 0, Table = 1, Dynaset = 2, Snapshot = 4 };

// A cursor over rows with the engine's moves and edits.
//
// Kinds. A table recordset (on a table name) and a dynaset (on a table name or a selection
// from one table whose columns are plain fields of it) hold the addresses of their rows and
// read each row again when the file changed, so they see their own changes and those of every
// other handle; rows they add come at the end. A snapshot holds the rows as they were when it
// opened and never sees later changes; it is read-only. A dynaset over anything else (a join,
// sorted or computed columns) behaves as a read-only snapshot.
//
// Position and count. Right after opening, the first row is current (or EOF when there is
// none). recordCount() is the number of rows reached so far - at least 1 when there are rows -
// and the full count after moveLast(). moveFirst()/moveLast() on an empty recordset and
// moveNext() at EOF are DbError(NoCurrentRecord).
//
// Editing. edit() (on the current row) or addNew(), then setValue() and update(); values are
// converted to the field's type as the engine converts them (a Yes/No field left empty holds
// No). Moving away or cancelUpdate() drops the pending change. After adding, the row that was
// current stays current.
class Recordset {
public:
    Recordset();
    Recordset(std::shared_ptr<DatabaseFile> file, std::unique_ptr<RecordRows> rows,
              RecordsetType type, bool writable);
    ~Recordset();
    Recordset(Recordset&&) noexcept;
    Recordset& operator=(Recordset&&) noexcept;

    RecordsetType type() const { return type_; }
    bool updatable() const;

    void moveFirst();
    void moveNext();
    void moveLast();
    // The 0-based position of the current row (-1 at BOF or EOF), and a move straight to a
    // position; a position past the last row is DbError(NoCurrentRecord) and the current row
    // stays.
    long absolutePosition() const;
    void setAbsolutePosition(long position);
    bool eof() const { return eof_; }
    bool bof() const { return bof_; }
    long recordCount() const;

    int fieldCount() const;
    const std::string& fieldName(int position) const;
    // Position of a field by name, letter case ignored; -1 when absent.
    int findField(const std::string& name) const;
    // Values of the current row (or of the pending change while editing); DbError
    // NoCurrentRecord, ItemNotFound.
    const Value& value(int position) const;
    const Value& value(const std::string& name) const;
    // DbError(UpdateWithoutEdit) unless edit() or addNew() came first.
    void setValue(int position, Value value);
    void setValue(const std::string& name, Value value);

    // DbError(ReadOnlyDatabase) on a recordset that cannot be changed.
    void addNew();
    void edit();
    void update();
    void cancelUpdate();
    bool editing() const { return mode_ != Mode::None; }

    // The first row, from the start, that meets `criteria` ("Field1 = 'O''Brien'") becomes
    // current; when none does, noMatch() is true and the current row stays.
    void findFirst(const std::string& criteria);
    bool noMatch() const { return noMatch_; }

    void close();
    bool isOpen() const { return rows_ != nullptr; }

private:
    enum class Mode { None, Edit, AddNew };
    void requireOpen() const;
    void requireCurrent() const;
    void requireUpdatable() const;
    int requireField(const std::string& name) const;
    void leaveRow();

    std::shared_ptr<DatabaseFile> file_;
    std::unique_ptr<RecordRows> rows_;
    RecordsetType type_ = RecordsetType::Snapshot;
    bool writable_ = false;
    bool eof_ = true;
    bool bof_ = true;
    long position_ = -1;
    Mode mode_ = Mode::None;
    std::vector<Value> buffer_;
    std::vector<bool> changed_;
    bool noMatch_ = false;
};

} // namespace corvane::db
