#pragma once

#include "db/Recordset.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <exception>
#include <functional>
#include <list>
#include <unordered_map>
#include <vector>

namespace corvane::reports {

// The rows of a record source for a read-only grid, read through the recordset as they come
// into view: a block of rows at a time, with a bounded number of blocks kept, so a list of a
// million rows opens at once and holds little. The headings are the source's column names.
class RecordModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit RecordModel(QObject* parent = nullptr);

    // Takes the recordset and counts its rows (moving to the last one, then back).
    void setSource(db::Recordset rows);
    // Closes the recordset; the grid is left empty.
    void closeSource();
    db::Recordset& source() { return rows_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The text of one cell, as the grid shows it.
    QString text(int row, int column) const;

    // Where a failure to read rows goes (the program's error path); the cells then stay empty.
    void setFailureHandler(std::function<void(const std::exception&)> handler) {
        failed_ = std::move(handler);
    }

    static constexpr int kBlockRows = 256;
    static constexpr std::size_t kBlocksKept = 64;

private:
    using Block = std::vector<QStringList>;
    const Block& block(long number) const;

    mutable db::Recordset rows_;
    QStringList headings_;
    long count_ = 0;
    std::function<void(const std::exception&)> failed_;
    mutable std::unordered_map<long, Block> blocks_;
    mutable std::list<long> recent_; // block numbers, most recently used first
};

} // namespace corvane::reports
