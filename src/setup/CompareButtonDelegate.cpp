/*
 * Paints a "..." button over the view's current cell. The button's rectangle comes from a static
 * function, so the window's hit test uses the same area that is drawn.
 */
#include "setup/CompareButtonDelegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QTableView>

namespace corvane::setup {

CompareButtonDelegate::CompareButtonDelegate(QTableView* view)
    : QStyledItemDelegate(view), view_(view) {}

// A cell 17 pixels high gets a 15 by 15 button, one pixel in from the top, bottom and right. The
// width never falls below 8.
QRect CompareButtonDelegate::buttonRect(const QRect& cell) {
    const int side = std::max(8, cell.height() - 2);
    return {cell.right() - side, cell.top() + 1, side, cell.height() - 2};
}

void CompareButtonDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    QStyledItemDelegate::paint(painter, option, index);
    if (index != view_->currentIndex()) {
        return;
    }
    QStyleOptionButton button;
    button.rect = buttonRect(option.rect);
    button.state = QStyle::State_Enabled | QStyle::State_Raised;
    button.text = QStringLiteral("...");
    button.fontMetrics = option.fontMetrics;
    QStyle* style = view_->style() != nullptr ? view_->style() : QApplication::style();
    style->drawControl(QStyle::CE_PushButton, &button, painter, view_);
}

} // namespace corvane::setup
