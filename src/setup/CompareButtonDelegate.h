#pragma once

#include <QStyledItemDelegate>

class QTableView;

namespace corvane::setup {

// Draws the Compare cells of the field grid with the cell button the current cell carries: a
// small push button at the cell's right end.
class CompareButtonDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit CompareButtonDelegate(QTableView* view);

    // Where the button of a cell lies.
    static QRect buttonRect(const QRect& cell);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

private:
    QTableView* view_;
};

} // namespace corvane::setup
