/*
 * Shows a recordset to Qt's views as a table, reading its rows in blocks and keeping the recently
 * used ones. data() goes through text() and value() to block(), which moves the recordset to the
 * rows it has to read. setData() goes through setValue(), which writes to the recordset and drops
 * the block, so the row is read again. blocks_ and recent_ hold the same block numbers and must
 * change together.
 */
#include "app/RecordsetModel.h"

#include "engine/KeyText.h"

#include <algorithm>
#include <optional>

namespace corvane::app {

namespace {
// Text typed into a True/False cell, as a Yes/No value; nothing for other text.
std::optional<bool> parseTrueFalse(const QString& text) {
    // Case and surrounding blanks do not matter: " yes " gives true. Both -1 and 1 mean true,
    // while 2 gives nothing.
    const QString t = text.trimmed();
    if (t.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0 ||
        t.compare(QLatin1String("Yes"), Qt::CaseInsensitive) == 0 || t == QLatin1String("-1") ||
        t == QLatin1String("1")) {
        return true;
    }
    if (t.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0 ||
        t.compare(QLatin1String("No"), Qt::CaseInsensitive) == 0 || t == QLatin1String("0")) {
        return false;
    }
    return std::nullopt;
}
} // namespace

// With no columns given, each recordset's own fields become the columns; columns given to the
// other constructor stay through every recordset.
RecordsetModel::RecordsetModel(QObject* parent)
    : QAbstractTableModel(parent), namedColumns_(false) {}

RecordsetModel::RecordsetModel(std::vector<Column> columns, QObject* parent)
    : QAbstractTableModel(parent), namedColumns_(true), columns_(std::move(columns)) {}

void RecordsetModel::forgetBlocks() const {
    blocks_.clear();
    recent_.clear();
}

void RecordsetModel::setRecordset(db::Recordset recordset, Editing editing) {
    beginResetModel();
    // Rows kept from the old recordset would otherwise appear under the new one's row numbers.
    forgetBlocks();
    recordset_ = std::move(recordset);
    editable_ = editing == Editing::WriteThrough && recordset_.updatable();
    if (!namedColumns_) {
        columns_.clear();
        for (int i = 0; i < recordset_.fieldCount(); ++i) {
            const std::string& name = recordset_.fieldName(i);
            columns_.push_back({QString::fromStdString(name), name});
        }
    }
    positions_.clear();
    for (const Column& c : columns_) {
        // A negative position is kept, so that positions_ stays parallel to columns_. block()
        // leaves such cells at the default Value and setValue() ignores them.
        positions_.push_back(recordset_.findField(c.field));
    }
    count_ = 0;
    // The count is read once the last record has been reached. An empty recordset is at its end
    // already and keeps the count 0.
    if (!recordset_.eof()) {
        recordset_.moveLast();
        count_ = recordset_.recordCount();
        recordset_.moveFirst();
    }
    endResetModel();
}

void RecordsetModel::close() {
    beginResetModel();
    if (recordset_.isOpen()) {
        recordset_.close();
    }
    count_ = 0;
    // Columns taken from the recordset go with it; given ones stay, so their captions still head
    // the empty table.
    if (!namedColumns_) {
        columns_.clear();
        positions_.clear();
    }
    forgetBlocks();
    endResetModel();
}

// The reference holds only until the block is dropped, which a later call may do to make room;
// value() therefore copies the cell out.
const RecordsetModel::Block& RecordsetModel::block(long number) const {
    auto found = blocks_.find(number);
    if (found != blocks_.end()) {
        // recent_ runs from the latest used block to the oldest. The test spares the list search
        // while neighbouring cells are read.
        if (recent_.front() != number) {
            recent_.remove(number);
            recent_.push_front(number);
        }
        return found->second;
    }
    while (blocks_.size() >= kBlocksKept) {
        blocks_.erase(recent_.back());
        recent_.pop_back();
    }
    Block rows;
    const long first = number * kBlockRows;
    // With blocks of 100 rows and a count of 250, block 2 runs from row 200 up to but not
    // including 250.
    const long last = std::min(count_, first + kBlockRows);
    rows.reserve(static_cast<std::size_t>(last - first));
    try {
        recordset_.setAbsolutePosition(first);
        for (long at = first; at < last; ++at) {
            // Moving before each row but the first avoids a step past the last row.
            if (at > first) {
                recordset_.moveNext();
            }
            std::vector<Value> cells(columns_.size());
            for (std::size_t c = 0; c < columns_.size(); ++c) {
                if (positions_[c] >= 0) {
                    cells[c] = recordset_.value(positions_[c]);
                }
            }
            rows.push_back(std::move(cells));
        }
    } catch (const std::exception& error) {
        // No half-read block is kept. With a failed_ callback the empty block is stored, so
        // repainting does not repeat the failing read while it is kept; without one the exception
        // passes on and nothing is stored.
        rows.clear();
        if (!failed_) {
            throw;
        }
        failed_(error);
    }
    recent_.push_front(number);
    return blocks_.emplace(number, std::move(rows)).first->second;
}

bool RecordsetModel::inRange(int row, int column) const {
    return row >= 0 && row < count_ && column >= 0 && column < static_cast<int>(columns_.size());
}

Value RecordsetModel::value(int row, int column) const {
    if (!inRange(row, column)) {
        return Value();
    }
    // With blocks of 100 rows, row 257 is row 57 of block 2.
    const Block& rows = block(row / kBlockRows);
    const auto at = static_cast<std::size_t>(row % kBlockRows);
    // The size test covers the empty block that a failed read leaves.
    return at < rows.size() ? rows[at][static_cast<std::size_t>(column)] : Value();
}

QString RecordsetModel::text(int row, int column) const {
    // As the result tables write keys: whole numbers as digits, Yes/No as True or False, dates
    // as m/d/yyyy.
    return QString::fromStdString(engine::KeyText::of(value(row, column)).value_or(""));
}

void RecordsetModel::setValue(int row, int column, Value v) {
    if (!inRange(row, column) || positions_[static_cast<std::size_t>(column)] < 0) {
        return;
    }
    try {
        recordset_.setAbsolutePosition(row);
        recordset_.edit();
        recordset_.setValue(positions_[static_cast<std::size_t>(column)], std::move(v));
        recordset_.update();
    } catch (const DbError& refused) {
        // A refused write can leave the edit open; cancelling it drops the pending value.
        if (recordset_.editing()) {
            recordset_.cancelUpdate();
        }
        // A DbError goes to refusedEdit_ first, then to failed_, then to the caller. Other
        // exceptions pass refusedEdit_ by.
        if (refusedEdit_) {
            refusedEdit_(refused);
        } else if (failed_) {
            failed_(refused);
        } else {
            throw;
        }
    } catch (const std::exception& error) {
        if (!failed_) {
            throw;
        }
        failed_(error);
    }
    // The row is read again, as the file now holds it.
    const long number = row / kBlockRows;
    // A number left behind in recent_ would upset the order in which blocks are dropped.
    if (blocks_.erase(number) > 0) {
        recent_.remove(number);
    }
    // The whole row is announced, after a handled refusal too, so that the view replaces the typed
    // text with the stored value.
    emit dataChanged(index(row, 0), index(row, static_cast<int>(columns_.size()) - 1));
}

int RecordsetModel::rowCount(const QModelIndex& parent) const {
    // Rows of a table have no children, so a valid parent gets 0.
    return parent.isValid() ? 0 : static_cast<int>(count_);
}

int RecordsetModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant RecordsetModel::data(const QModelIndex& index, int role) const {
    // The edit role gives the same text as the display, and only while editing is allowed.
    if (!index.isValid() || (role != Qt::DisplayRole && (role != Qt::EditRole || !editable_))) {
        return {};
    }
    return text(index.row(), index.column());
}

QVariant RecordsetModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) {
        return {};
    }
    if (orientation == Qt::Horizontal) {
        if (section >= 0 && section < static_cast<int>(columns_.size())) {
            return columns_[static_cast<std::size_t>(section)].caption;
        }
        return {};
    }
    return QString(); // record selectors and a fixed first column carry no text
}

Qt::ItemFlags RecordsetModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (editable_) {
        f |= Qt::ItemIsEditable;
    }
    return f;
}

bool RecordsetModel::setData(const QModelIndex& index, const QVariant& data, int role) {
    if (!index.isValid() || role != Qt::EditRole || !editable_) {
        return false;
    }
    const Column& column = columns_[static_cast<std::size_t>(index.column())];
    if (column.trueFalse) {
        // A real bool is taken as it is; other data is read as text, and text that means neither
        // leaves the cell unchanged.
        std::optional<bool> b = data.typeId() == QMetaType::Bool ? std::optional(data.toBool())
                                                                 : parseTrueFalse(data.toString());
        if (!b) {
            return false;
        }
        setValue(index.row(), index.column(), Value::boolean(*b));
        return true;
    }
    // An emptied cell holds Null, as a bound control leaves it.
    const QString text = data.toString();
    setValue(index.row(), index.column(),
             text.isEmpty() ? Value::null() : Value::text(text.toStdString()));
    // True says that the value was handed to setValue(), not that the recordset took it; a refusal
    // goes to the callbacks.
    return true;
}

} // namespace corvane::app
