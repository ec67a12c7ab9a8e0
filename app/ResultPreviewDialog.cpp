/*
 * Shows a converted clip beside its source. Two TPicturePane widgets each show their side's
 * decoded picture at a shared position, letterboxed on black, or a reason when there is none. The
 * dialog keeps one position in microseconds within the clip span. ShowAt is the single place that
 * clamps it, picks each side's frame with SpanFrameAt, and moves the slider and time label to
 * match. The slider, the frame-step buttons and a play timer all go through ShowAt. A facts row
 * shows the clip, its converted size and the size estimated for the whole file.
 */
#include "app/ResultPreviewDialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "app/FileListText.h"

namespace tellamo {

// ---- one side ------------------------------------------------------------------------------------

TPicturePane::TPicturePane(QWidget* parent) : QWidget(parent) {
  setMinimumSize(160, 120);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void TPicturePane::Show(const QImage& picture, int64_t us) {
  FPicture = picture;
  FUs = us;
  FWhy.clear();
  update();
}

void TPicturePane::ShowNothing(const QString& why) {
  FPicture = {};
  // -1 marks that no picture is shown.
  FUs = -1;
  FWhy = why;
  update();
}

QRect TPicturePane::PictureRect() const {
  if (FPicture.isNull()) return {};
  // The picture is scaled to fit with its aspect ratio kept, then centred: 1920×1080 in a 400×300
  // pane becomes 400×225 at y 37.
  const QSize fitted = FPicture.size().scaled(size(), Qt::KeepAspectRatio);
  return {QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted};
}

void TPicturePane::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  if (FPicture.isNull()) {
    painter.setPen(Qt::lightGray);
    painter.drawText(rect().adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap, FWhy);
    return;
  }
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(PictureRect(), FPicture);
}

// ---- the window ------------------------------------------------------------------------------------

namespace {

QString TimeText(int64_t us) {
  // Minutes, seconds and milliseconds from microseconds: 75 250 000 µs gives 1:15.250.
  return QString::asprintf("%d:%02d.%03d", static_cast<int>(us / 60000000), static_cast<int>(us / 1000000 % 60),
                           static_cast<int>(us / 1000 % 1000));
}

QString SideTitle(const QString& name, const TSpanFrames& frames) {
  // Without a known coded width, only the name is shown.
  if (frames.CodedWidth <= 0) return name;
  return QString("%1  (%2×%3)").arg(name).arg(frames.CodedWidth).arg(frames.CodedHeight);
}

}  // namespace

// The span is the clip length floored at 0; the constructor ends with ShowAt(0), so both panes
// start at the clip's first position.
TResultPreviewDialog::TResultPreviewDialog(const QString& fileName, const TResultPreview& preview, TSpanFrames source,
                                           TSpanFrames result, std::function<void()> openInPlayer, QWidget* parent)
    : QDialog(parent),
      FSource(std::move(source)),
      FResult(std::move(result)),
      FSpanUs(std::max<int64_t>(preview.ClipUs, 0)),
      FOpenInPlayer(std::move(openInPlayer)) {
  setObjectName("resultPreview");
  setWindowTitle("Preview result - " + fileName);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(BuildPanes(), 1);
  layout->addWidget(BuildControls());
  layout->addWidget(BuildFacts(preview));
  FPlayTimer = new QTimer(this);
  // The tick interval is Steps().FrameUs in milliseconds, kept within 10..100: 40 000 µs gives 40
  // ms, and 5 000 µs gives 10 ms.
  FPlayTimer->setInterval(static_cast<int>(std::clamp<int64_t>(Steps().FrameUs / 1000, 10, 100)));
  connect(FPlayTimer, &QTimer::timeout, this, [this] { PlayTick(); });
  resize(820, 520);
  ShowAt(0);
}

QWidget* TResultPreviewDialog::BuildPanes() {
  auto* panes = new QWidget(this);
  auto* grid = new QGridLayout(panes);
  grid->setContentsMargins(0, 0, 0, 0);
  SourcePane = new TPicturePane(panes);
  SourcePane->setObjectName("sourcePane");
  ResultPane = new TPicturePane(panes);
  ResultPane->setObjectName("resultPane");
  grid->addWidget(new QLabel(SideTitle("Source", FSource), panes), 0, 0, Qt::AlignHCenter);
  grid->addWidget(new QLabel(SideTitle("Result", FResult), panes), 0, 1, Qt::AlignHCenter);
  grid->addWidget(SourcePane, 1, 0);
  grid->addWidget(ResultPane, 1, 1);
  grid->setRowStretch(1, 1);
  return panes;
}

QWidget* TResultPreviewDialog::BuildControls() {
  auto* controls = new QWidget(this);
  auto* row = new QHBoxLayout(controls);
  row->setContentsMargins(0, 0, 0, 0);
  PlayButton = new QPushButton("Play", controls);
  StepBackButton = new QPushButton("< Frame", controls);
  StepBackButton->setToolTip("One frame back");
  StepForwardButton = new QPushButton("Frame >", controls);
  StepForwardButton->setToolTip("One frame on");
  Position = new QSlider(Qt::Horizontal, controls);
  // The slider works in milliseconds, so a 5 s clip gives a range of 0..5000.
  Position->setRange(0, static_cast<int>(FSpanUs / 1000));
  // Arrow keys step by FrameUs in ms, at least 1; page keys step by one second.
  Position->setSingleStep(static_cast<int>(std::max<int64_t>(Steps().FrameUs / 1000, 1)));
  Position->setPageStep(1000);
  TimeLabel = new QLabel(controls);
  row->addWidget(PlayButton);
  row->addWidget(StepBackButton);
  row->addWidget(StepForwardButton);
  row->addWidget(Position, 1);
  row->addWidget(TimeLabel);
  connect(PlayButton, &QPushButton::clicked, this, [this] { Playing() ? Pause() : Play(); });
  connect(StepBackButton, &QPushButton::clicked, this, [this] { StepBack(); });
  connect(StepForwardButton, &QPushButton::clicked, this, [this] { StepForward(); });
  connect(Position, &QSlider::valueChanged, this, [this](int ms) {
    // Moving the slider by hand pauses first, so the play timer does not pull the position away
    // again.
    if (Playing()) Pause();
    ShowAt(static_cast<int64_t>(ms) * 1000);
  });
  return controls;
}

QWidget* TResultPreviewDialog::BuildFacts(const TResultPreview& preview) {
  auto* facts = new QWidget(this);
  auto* row = new QHBoxLayout(facts);
  row->setContentsMargins(0, 0, 0, 0);
  auto* text = new QVBoxLayout;
  ClipLabel = new QLabel(QString("Clip: %1 s from %2, converted: %3")
                             .arg(static_cast<double>(preview.ClipUs) / 1e6, 0, 'f', 1)
                             .arg(PlayingTimeText(preview.ClipStartUs))
                             .arg(BytesToStr(preview.OutputBytes).simplified()),
                         facts);
  EstimateLabel = new QLabel(
      "Estimated output size for the whole file: " + BytesToStr(preview.EstimatedBytes).simplified(), facts);
  QFont bold = EstimateLabel->font();
  bold.setBold(true);
  EstimateLabel->setFont(bold);
  text->addWidget(ClipLabel);
  // The fields and borders found, which the clip's filters follow.
  if (!preview.Source.empty())
    text->addWidget(new QLabel("Source: " + QString::fromStdString(preview.Source), facts));
  text->addWidget(EstimateLabel);
  row->addLayout(text, 1);
  OpenButton = new QPushButton("Open in player", facts);
  OpenButton->setToolTip(QString::fromStdString(preview.Output));
  auto* close = new QPushButton("Close", facts);
  row->addWidget(OpenButton);
  row->addWidget(close);
  connect(OpenButton, &QPushButton::clicked, this, [this] {
    if (FOpenInPlayer) FOpenInPlayer();
  });
  connect(close, &QPushButton::clicked, this, &QDialog::close);
  return facts;
}

void TResultPreviewDialog::ShowAt(int64_t us) {
  // Clamped to 0..FSpanUs, so ticks past the end land on the span's end.
  FPositionUs = std::clamp<int64_t>(us, 0, FSpanUs);
  const auto show = [this](TPicturePane* pane, const TSpanFrames& frames) {
    // A negative index means there is no picture for this position; the pane then shows the side's
    // error when it has one.
    const int i = SpanFrameAt(frames.Frames, FPositionUs);
    if (i < 0)
      pane->ShowNothing(frames.Error.empty() ? QString("No picture") : "No picture: " + QString::fromStdString(frames.Error));
    else
      pane->Show(frames.Frames[static_cast<size_t>(i)].Picture, frames.Frames[static_cast<size_t>(i)].Us);
  };
  show(SourcePane, FSource);
  show(ResultPane, FResult);
  {
    // The blocker keeps setValue from firing valueChanged, whose handler would pause playback and
    // call ShowAt again.
    const QSignalBlocker quiet(Position);
    Position->setValue(static_cast<int>(FPositionUs / 1000));
  }
  TimeLabel->setText(TimeText(FPositionUs) + " / " + TimeText(FSpanUs));
}

void TResultPreviewDialog::StepForward() {
  const auto& frames = Steps().Frames;
  // The first frame strictly after the current position, found by binary search, so the frames
  // must be ordered by Us; past the last frame nothing happens.
  const auto next = std::upper_bound(frames.begin(), frames.end(), FPositionUs,
                                     [](int64_t t, const TSpanFrame& f) { return t < f.Us; });
  if (next != frames.end()) ShowAt(next->Us);
}

void TResultPreviewDialog::StepBack() {
  const auto& frames = Steps().Frames;
  const int i = SpanFrameAt(frames, FPositionUs);
  // From the picture shown, to the one before it.
  if (i > 0) ShowAt(frames[static_cast<size_t>(i) - 1].Us);
}

bool TResultPreviewDialog::Playing() const { return FPlayTimer->isActive(); }

void TResultPreviewDialog::Play() {
  if (FPositionUs >= FSpanUs) ShowAt(0);  // from the start again once at the end
  // Play time counts from this position and from the moment the clock starts; each Play restarts
  // both.
  FPlayFromUs = FPositionUs;
  FPlayClock.start();
  FPlayTimer->start();
  PlayButton->setText("Pause");
}

void TResultPreviewDialog::Pause() {
  FPlayTimer->stop();
  PlayButton->setText("Play");
}

void TResultPreviewDialog::PlayTick() {
  // The position comes from elapsed time, not from the tick count: starting at 1 000 000 µs, after
  // 250 ms it is 1 250 000, so late ticks skip pictures instead of slowing down.
  const int64_t at = FPlayFromUs + FPlayClock.elapsed() * 1000;
  ShowAt(at);
  // ShowAt has already clamped the position to the span's end, so the last tick shows the end
  // before playback pauses.
  if (at >= FSpanUs) Pause();
}

}  // namespace tellamo
