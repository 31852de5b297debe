#pragma once

#include "core/DbError.h"
#include "db/Recordset.h"

#include <QAbstractTableModel>

#include <optional>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace corvane::app {

// A grid's rows read through a recordset as they come into view (a few hundred rows are kept),
// not all at once. On an updatable recordset an edited cell is written to its row at once;
// rows are neither added nor removed.
class RecordsetModel : public QAbstractTableModel {
    Q_OBJECT
public:
    struct Column {
        QString caption;
        std::string field;
        bool trueFalse = false; // a Yes/No value shown as True or False
    };
    // Runs each access to the recordset; the program's error path when it fails.
    using Guard = std::function<void(const std::function<void()>&)>;

    explicit RecordsetModel(std::vector<Column> columns, QObject* parent = nullptr);

    void setGuard(Guard guard) { guard_ = std::move(guard); }
    // Called when the engine refuses an edit (a text too long for its field, ...); the cell
    // keeps its value. Without it a refusal takes the guard's path.
    void setRefusedEdit(std::function<void(const DbError&)> refused) {
        refusedEdit_ = std::move(refused);
    }
    // Shows the rows of `recordset`; `editable` lets cells be edited when it is updatable.
    void setRecordset(db::Recordset recordset, bool editable);
    void close();

    // The text a cell shows, and its stored value.
    QString text(int row, int column) const;
    Value value(int row, int column) const;
    // Writes a cell's value to its row.
    void setValue(int row, int column, Value value);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& data, int role = Qt::EditRole) override;

    static QString textOf(const Value& value, bool trueFalse);

private:
    const std::vector<Value>& row(int r) const;
    void guarded(const std::function<void()>& access) const;

    std::vector<Column> columns_;
    std::vector<int> positions_;
    Guard guard_;
    std::function<void(const DbError&)> refusedEdit_;
    mutable db::Recordset recordset_;
    bool editable_ = false;
    int rows_ = 0;
    mutable std::map<int, std::vector<Value>> cache_;
};

} // namespace corvane::app
