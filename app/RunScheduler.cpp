#include "app/RunScheduler.h"

#include <QTimer>
#include <algorithm>

namespace tellamo {

TRunScheduler::TRunScheduler(std::function<void()> start, std::function<void()> changed, QObject* parent)
    : QObject(parent), FStart(std::move(start)), FChanged(std::move(changed)), FTimer(new QTimer(this)) {
  FTimer->setSingleShot(true);
  connect(FTimer, &QTimer::timeout, this, [this] { Fire(); });
}

void TRunScheduler::StartAt(const QTime& time) {
  const QDateTime now = Now();
  QDateTime when(now.date(), time);
  if (when <= now) when = when.addDays(1);
  FWhen = when;
  // The timer is set again now and then: a suspended machine or a changed clock does not make the
  // start late by the time it lost.
  Fire();
  if (FChanged) FChanged();
}

void TRunScheduler::Cancel() {
  FTimer->stop();
  FWhen = {};
  if (FChanged) FChanged();
}

bool TRunScheduler::Scheduled() const { return FWhen.isValid(); }

void TRunScheduler::Fire() {
  if (!FWhen.isValid()) return;
  const qint64 left = Now().msecsTo(FWhen);
  if (left > 0) {
    FTimer->start(static_cast<int>(std::min<qint64>(left, 60000)));
    return;
  }
  FWhen = {};
  if (FChanged) FChanged();
  FStart();
}

}  // namespace tellamo
