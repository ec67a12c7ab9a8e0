#pragma once
// The "Process" column: a solid progress bar 0..100 with the row's status text drawn inside,
// centred ("42 %", "Stopped", "Skipped", "Failed: <reason>"); a moving block for a task of unknown
// length; red for a task that failed, grey text for one that was stopped or skipped.
#include <QStyledItemDelegate>

namespace tellamo {

class TProgressDelegate : public QStyledItemDelegate {
 public:
  // What a row's task is doing or how it ended.
  enum TState { Idle = 0, Working, Failed, Stopped, Skipped };
  // Item data: ValueRole holds the percent (TRunController::Busy for unknown length), StateRole a
  // TState; the item's text is drawn in the bar.
  static constexpr int ValueRole = Qt::UserRole;
  static constexpr int StateRole = Qt::UserRole + 1;

  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // Phase of the moving block, advanced by the window's timer.
  int Phase = 0;

 private:
  // Each paints the bar's inside and sets the pen for the text.
  static void PaintFailed(QPainter* painter, const QRect& inner);
  void PaintBusy(QPainter* painter, const QRect& inner) const;
  static void PaintPercent(QPainter* painter, const QRect& inner, int value, bool ended);
};

}  // namespace tellamo
