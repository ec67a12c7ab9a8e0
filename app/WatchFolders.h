#pragma once
// Tools > "Watch folders": rules of folder → preset → destination → what becomes of the source,
// remembered in the user's settings and run while the window is open. Each rule watches its folder
// with the watcher tellamo-cli --watch uses (complete files only, download names waiting for their
// rename) and keeps what was done in the same kind of state file, so that a restart converts
// nothing twice and a broken file is tried again only once it changes. A file is converted by
// tellamo-cli with the rule's preset (one file at a time, in a process of its own); its result
// becomes a row of the window's list.
#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/CliConversion.h"

class QTimer;

namespace tellamo {

struct TWatchRule {
  QString Folder;
  QString Preset;       // a preset file, or "Category/Name"
  QString Destination;  // the folder of the outputs
  QString Then = "keep";  // "keep", "delete" or "move:DIR", after a verified conversion
  bool Recursive = false;
  friend bool operator==(const TWatchRule&, const TWatchRule&) = default;
};

// The rules in the user's settings ("WatchRules").
std::vector<TWatchRule> RememberedWatchRules();
void RememberWatchRules(const std::vector<TWatchRule>& rules);
// Why the rule cannot run ("the folder … does not exist"), or "".
QString WatchRuleProblem(const TWatchRule& rule);

class TWatchFolders : public QObject {
 public:
  struct TResult {
    QString Source;
    QString Output;      // the converted file ("" when none was made)
    bool Converted = false;
    QString Message;     // why it failed, or what became of the source
    int64_t Duration = -1;  // of the source, µs
  };
  // `cli` is the tellamo-cli program; `converted` gets every file's result, `note` lines for the log.
  TWatchFolders(QString cli, std::function<void(const TResult&)> converted, std::function<void(const QString&)> note,
                QObject* parent = nullptr);
  // A conversion in progress is stopped (its file is tried again next time).
  ~TWatchFolders() override;

  // Watches these rules from now on (a rule that cannot run is left out; the log says why).
  void SetRules(const std::vector<TWatchRule>& rules);
  // How long a file's size must stand still before it counts as complete.
  std::chrono::milliseconds Settle = std::chrono::seconds(2);
  // Rules watched, and whether a file is being converted or waits for it.
  int Watching() const { return static_cast<int>(FWatched.size()); }
  bool Busy() const;

 private:
  struct TWatched;
  void Look();
  void StartNext();
  void ConversionEnded(const TCliConversion::TResult& converted);

  QString FCli;
  std::function<void(const TResult&)> FConverted;
  std::function<void(const QString&)> FNote;
  std::vector<std::unique_ptr<TWatched>> FWatched;
  struct TPending {
    size_t Rule;
    std::string File;
    int64_t Size, ModifiedNs;
  };
  std::deque<TPending> FPending;
  std::unique_ptr<TPending> FCurrent;
  TCliConversion* FConversion = nullptr;
  QTimer* FTimer = nullptr;
};

}  // namespace tellamo
