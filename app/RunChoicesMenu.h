#pragma once
// Tools menu items that ask more of a window run than its preset does: "Quality check" (the
// SSIM/PSNR figure of every output, on unless turned off), "Quality floor…" (the lowest SSIM an
// output may have; empty: the preset's <minssim>), "Size cap…" (the most bytes an output may
// have; empty: the preset's <maxsize>) and "Chunks" (Auto, Off or "Every N seconds…": long
// files cut into chunks as tellamo-cli's --chunks). The choices are remembered in the user's
// settings and handed to the run controller whenever they change.
#include <QObject>
#include <QString>
#include <functional>

#include "app/RunController.h"

class QAction;
class QMenu;
class QWidget;

namespace tellamo {

class TRunChoicesMenu : public QObject {
 public:
  using TApply = std::function<void(const TRunChoices&)>;
  // Adds the items to `tools`, restores the remembered choices and applies them once.
  TRunChoicesMenu(QMenu* tools, QWidget* dialogParent, TApply apply);

  const TRunChoices& Choices() const { return FChoices; }
  void SetQualityCheck(bool on);
  // The floor and the cap as the user types them ("0.96"; "10M", "8000000"); "" clears it.
  // False (and nothing changes) for a text that is neither empty nor a valid value.
  bool SetMinSsimText(const QString& text);
  bool SetMaxSizeText(const QString& text);
  // "auto", "off" or seconds (2 to 3600) as --chunks takes them; false (nothing changes) else.
  bool SetChunksText(const QString& text);

  QAction* QualityCheckAction = nullptr;
  QAction* FloorAction = nullptr;
  QAction* CapAction = nullptr;
  QAction* ChunksAutoAction = nullptr;
  QAction* ChunksOffAction = nullptr;
  QAction* ChunksEveryAction = nullptr;  // "Every N seconds…"

  static constexpr const char* QualityCheckKey = "QualityCheck";
  static constexpr const char* MinSsimKey = "MinSsim";
  static constexpr const char* MaxSizeKey = "MaxSize";
  static constexpr const char* ChunksKey = "Chunks";

 private:
  // Asks with an input dialog until `take` takes the text or the dialog is cancelled (false).
  bool AskText(const QString& caption, const QString& prompt, QString text,
               const std::function<bool(const QString&)>& take);
  void AskFloor();
  void AskCap();
  void AskChunkLength();
  void BuildChunksMenu(QMenu* tools);
  // Item texts that show the current values, the settings written, the controller told.
  void Changed();

  QWidget* FDialogParent;
  TApply FApply;
  TRunChoices FChoices;
  QString FMinSsimText, FMaxSizeText;  // as the user typed them
  QString FChunksText = "auto";
};

}  // namespace tellamo
