#pragma once

#include "core/DbError.h"
#include "db/Recordset.h"

#include <QAbstractTableModel>

#include <exception>
#include <functional>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

namespace corvane::app {

// A grid's rows read through a recordset as they come into view, not all at once: a block of
// rows at a time, with a bounded number of blocks kept, so a list of a million rows opens at
// once and holds little. The columns are the ones given (a field under a caption each) or,
// when none are given, every column of the source under its name. An editable model writes an
// edited cell to its row at once; rows are neither added nor removed.
class RecordsetModel : public QAbstractTableModel {
    Q_OBJECT
public:
    struct Column {
        QString caption;
        std::string field;
        bool trueFalse = false; // a Yes/No value edited as True or False
    };
    enum class Editing { ReadOnly, WriteThrough };

    // Every column of the source, under its name.
    explicit RecordsetModel(QObject* parent = nullptr);
    RecordsetModel(std::vector<Column> columns, QObject* parent = nullptr);

    // Where a failure to read or write rows goes (the program's error path); the cells read
    // then stay empty. Without it the failure is thrown.
    void setFailureHandler(std::function<void(const std::exception&)> handler) {
        failed_ = std::move(handler);
    }
    // Called when the engine refuses an edit (a text too long for its field, ...); the cell
    // keeps its value. Without it a refusal takes the failure handler's path.
    void setRefusedEdit(std::function<void(const DbError&)> refused) {
        refusedEdit_ = std::move(refused);
    }

    // Takes the recordset and counts its rows (moving to the last one, then back). Cells can be
    // edited when `editing` allows it and the recordset is updatable.
    void setRecordset(db::Recordset recordset, Editing editing = Editing::ReadOnly);
    // Closes the recordset; the grid is left empty.
    void close();
    db::Recordset& recordset() { return recordset_; }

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

    static constexpr int kBlockRows = 256;
    static constexpr std::size_t kBlocksKept = 64;

private:
    using Block = std::vector<std::vector<Value>>;
    const Block& block(long number) const;
    void forgetBlocks() const;
    bool inRange(int row, int column) const;

    bool namedColumns_; // the columns were given, not taken from the source
    std::vector<Column> columns_;
    std::vector<int> positions_; // of each column in the recordset, -1 when it has none
    std::function<void(const std::exception&)> failed_;
    std::function<void(const DbError&)> refusedEdit_;
    mutable db::Recordset recordset_;
    bool editable_ = false;
    long count_ = 0;
    mutable std::unordered_map<long, Block> blocks_;
    mutable std::list<long> recent_; // block numbers, most recently used first
};

} // namespace corvane::app
