#pragma once
// The "Process" column: a solid progress bar 0..100 with its number drawn inside, centred; a
// moving block for a task of unknown length; "Failed" in red for a task that failed.
#include <QStyledItemDelegate>

namespace tellamo {

class TProgressDelegate : public QStyledItemDelegate {
 public:
  // Item data: ValueRole holds the percent (TRunController::Busy for unknown length), FailedRole
  // true for a failed task.
  static constexpr int ValueRole = Qt::UserRole;
  static constexpr int FailedRole = Qt::UserRole + 1;

  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // Phase of the moving block, advanced by the window's timer.
  int Phase = 0;

 private:
  // Each paints the bar's inside and sets the pen for its text, which it returns.
  static QString PaintFailed(QPainter* painter, const QRect& inner);
  QString PaintBusy(QPainter* painter, const QRect& inner) const;
  static QString PaintPercent(QPainter* painter, const QRect& inner, int value);
};

}  // namespace tellamo
