/*
 * Serves a recordset to a table view by turning rows into text one block at a time and caching the
 * blocks. A cell request goes from data() to text(), which works out the block, and then to
 * block(), which returns it from the cache or moves the recordset to read it. The const readers
 * change the recordset's position and the cache, which is why those members are mutable. blocks_
 * and recent_ must hold the same block numbers at all times.
 */
#include "reports/RecordModel.h"

#include "engine/KeyText.h"

#include <algorithm>

namespace corvane::reports {

RecordModel::RecordModel(QObject* parent) : QAbstractTableModel(parent) {}

void RecordModel::setSource(db::Recordset rows) {
    beginResetModel();
    blocks_.clear();
    recent_.clear();
    rows_ = std::move(rows);
    headings_.clear();
    for (int i = 0; i < rows_.fieldCount(); ++i) {
        headings_ << QString::fromStdString(rows_.fieldName(i));
    }
    count_ = 0;
    // An empty source has no last row to move to, so its count stays 0.
    if (!rows_.eof()) {
        rows_.moveLast();
        count_ = rows_.recordCount();
        rows_.moveFirst();
    }
    endResetModel();
}

void RecordModel::closeSource() {
    beginResetModel();
    rows_.close();
    count_ = 0;
    headings_.clear();
    blocks_.clear();
    recent_.clear();
    endResetModel();
}

int RecordModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(count_);
}

int RecordModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(headings_.size());
}

const RecordModel::Block& RecordModel::block(long number) const {
    auto found = blocks_.find(number);
    if (found != blocks_.end()) {
        // Moving a number to the front searches the list, so it is skipped for the block already
        // there, the usual case while one block is being painted.
        if (recent_.front() != number) {
            recent_.remove(number);
            recent_.push_front(number);
        }
        return found->second;
    }
    // Room is made before the insertion, so at most kBlocksKept blocks exist. A reference returned
    // earlier is valid only until its block is dropped here.
    while (blocks_.size() >= kBlocksKept) {
        blocks_.erase(recent_.back());
        recent_.pop_back();
    }
    Block rows;
    const long first = number * kBlockRows;
    // The last block may be short: with 600 rows, block 2 holds rows 512 to 599, which is 88 rows.
    const long last = std::min(count_, first + kBlockRows);
    rows.reserve(static_cast<std::size_t>(last - first));
    try {
        rows_.setAbsolutePosition(first);
        for (long at = first; at < last; ++at) {
            // setAbsolutePosition already stands on the first row, so only later rows need a step.
            if (at > first) {
                rows_.moveNext();
            }
            QStringList cells;
            for (int c = 0; c < headings_.size(); ++c) {
                cells << QString::fromStdString(engine::KeyText::of(rows_.value(c)).value_or(""));
            }
            rows.push_back(std::move(cells));
        }
    } catch (const std::exception& error) {
        // The empty block is still cached below, so its other cells do not repeat the failing read
        // while it is kept.
        rows.clear();
        if (failed_) {
            failed_(error);
        }
    }
    recent_.push_front(number);
    return blocks_.emplace(number, std::move(rows)).first->second;
}

QString RecordModel::text(int row, int column) const {
    if (row < 0 || row >= count_ || column < 0 || column >= headings_.size()) {
        return {};
    }
    // Row 600 is in block 2 at position 88, since 2 * 256 = 512.
    const Block& rows = block(row / kBlockRows);
    const auto at = static_cast<std::size_t>(row % kBlockRows);
    // A block that failed to load is empty, so the position has to be checked even for a valid
    // row.
    return at < rows.size() ? rows[at].value(column) : QString();
}

QVariant RecordModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || role != Qt::DisplayRole) {
        return {};
    }
    return text(index.row(), index.column());
}

QVariant RecordModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) {
        return {};
    }
    if (orientation == Qt::Horizontal) {
        return section >= 0 && section < headings_.size() ? headings_.at(section) : QVariant();
    }
    return QString(); // a fixed first column, where the grid has one, stays blank
}

Qt::ItemFlags RecordModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

} // namespace corvane::reports
