/*
 * Keeps watch rules in the user's settings, checks them, and runs them while this object lives.
 * SetRules turns each rule that passes WatchRuleProblem into a watched entry with normalized
 * paths, a parsed Then, a state file and a folder watcher. A 500 ms timer calls Look, which queues
 * ready files that the state file does not already record. StartNext then runs one tellamo-cli
 * conversion at a time, and ConversionEnded records its outcome, applies Then, reports the result
 * and starts the next file.
 */
#include "app/WatchFolders.h"


#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTimer>
#include <algorithm>

#include "unattended/WatchFolder.h"

namespace tellamo {

// One running rule. Watcher is null when the entry is kept only so that a conversion still running
// can record its result.
struct TWatchFolders::TWatched {
  TWatchRule Rule;
  TWatchThen Then;
  std::unique_ptr<TFolderWatcher> Watcher;
  TWatchState State;
};

namespace {

// Reading and writing both use this one store, so RememberedWatchRules sees what
// RememberWatchRules wrote.
QSettings UserSettings() { return QSettings("tellamo", "tellamo"); }

}  // namespace

std::vector<TWatchRule> RememberedWatchRules() {
  QSettings settings = UserSettings();
  std::vector<TWatchRule> rules;
  // With no stored array the count is 0 and the list is empty. Missing keys give "keep" and a
  // non-recursive watch.
  const int count = settings.beginReadArray("WatchRules");
  for (int k = 0; k < count; ++k) {
    settings.setArrayIndex(k);
    TWatchRule rule;
    rule.Folder = settings.value("Folder").toString();
    rule.Preset = settings.value("Preset").toString();
    rule.Destination = settings.value("Destination").toString();
    rule.Then = settings.value("Then", "keep").toString();
    rule.Recursive = settings.value("Recursive", false).toBool();
    rules.push_back(rule);
  }
  settings.endArray();
  return rules;
}

void RememberWatchRules(const std::vector<TWatchRule>& rules) {
  QSettings settings = UserSettings();
  // The old array is removed first, so a shorter list leaves no entries behind from a longer
  // earlier one.
  settings.remove("WatchRules");
  settings.beginWriteArray("WatchRules", static_cast<int>(rules.size()));
  for (size_t k = 0; k < rules.size(); ++k) {
    settings.setArrayIndex(static_cast<int>(k));
    settings.setValue("Folder", rules[k].Folder);
    settings.setValue("Preset", rules[k].Preset);
    settings.setValue("Destination", rules[k].Destination);
    settings.setValue("Then", rules[k].Then);
    settings.setValue("Recursive", rules[k].Recursive);
  }
  settings.endArray();
}

QString WatchRuleProblem(const TWatchRule& rule) {
  // Checks run in this order, and only the first problem found is reported.
  if (rule.Folder.isEmpty() || !QFileInfo(rule.Folder).isDir()) return "the folder \"" + rule.Folder + "\" does not exist";
  if (rule.Preset.isEmpty()) return "no preset is chosen";
  if (rule.Destination.isEmpty()) return "no destination is chosen";
  TWatchThen then;
  if (!ParseWatchThen(rule.Then.toStdString(), then)) return "\"" + rule.Then + "\" is not keep, delete or move:FOLDER";
  // The outputs must not land where they would be watched (and converted again).
  const QString folder = QDir(rule.Folder).canonicalPath();
  // The folder exists by now, so its canonical path can be taken. The destination is only made
  // absolute and cleaned, which needs no existing folder.
  const QString destination = QDir::cleanPath(QDir(rule.Destination).absolutePath());
  // The appended "/" keeps "/in-out" from counting as inside "/in". "/in/out" is rejected only for
  // a recursive watch, since a plain watch does not look into subfolders.
  if (destination == folder || (rule.Recursive && destination.startsWith(folder + "/")))
    return "the destination is inside the watched folder";
  // A source moved where it is watched again would be converted again.
  if (then.Kind == TWatchThen::TKind::Move) {
    const QString moveTo = QDir::cleanPath(QDir(QString::fromStdString(then.Folder)).absolutePath());
    if (moveTo == folder || (rule.Recursive && moveTo.startsWith(folder + "/")))
      return "the sources would be moved into the watched folder itself";
  }
  return {};
}

TWatchFolders::TWatchFolders(QString cli, std::function<void(const TResult&)> converted,
                             std::function<void(const QString&)> note, QObject* parent)
    : QObject(parent), FCli(std::move(cli)), FConverted(std::move(converted)), FNote(std::move(note)) {
  // The timer runs only while some rule is watched; SetRules starts and stops it.
  FTimer = new QTimer(this);
  FTimer->setInterval(500);
  connect(FTimer, &QTimer::timeout, this, [this] { Look(); });
}

TWatchFolders::~TWatchFolders() {
  delete FConversion;  // stopped: its file is tried again next time
}

bool TWatchFolders::Busy() const { return FCurrent != nullptr || !FPending.empty(); }

void TWatchFolders::SetRules(const std::vector<TWatchRule>& rules) {
  // Queued files are dropped because their indices point into the old list. Look queues them again
  // from the new watchers.
  FPending.clear();  // a file being converted goes on; its rule's state file is kept below
  std::vector<std::unique_ptr<TWatched>> watched;
  for (const TWatchRule& rule : rules) {
    if (const QString problem = WatchRuleProblem(rule); !problem.isEmpty()) {
      FNote("Watch folder " + rule.Folder + " is not watched: " + problem);
      continue;
    }
    auto w = std::make_unique<TWatched>();
    w->Rule = rule;
    // The state file is named from these normalized paths, the same forms WatchRuleProblem
    // compared.
    w->Rule.Folder = QDir(rule.Folder).canonicalPath();
    w->Rule.Destination = QDir::cleanPath(QDir(rule.Destination).absolutePath());
    // The result is not checked because WatchRuleProblem already accepted this Then.
    ParseWatchThen(rule.Then.toStdString(), w->Then);
    std::string error;
    if (!w->State.Open(WatchStateFile(w->Rule.Folder.toStdString(), w->Rule.Preset.toStdString(),
                                      w->Rule.Destination.toStdString()),
                       error)) {
      FNote("Watch folder " + rule.Folder + " is not watched: " + QString::fromStdString(error));
      continue;
    }
    w->Watcher = std::make_unique<TFolderWatcher>(w->Rule.Folder.toStdString(), rule.Recursive, Settle);
    FNote("Watching " + w->Rule.Folder + (rule.Recursive ? " and its folders" : "") + " → " + w->Rule.Destination);
    watched.push_back(std::move(w));
  }
  // The file being converted belongs to a rule that may have gone: its result is still recorded
  // (the index points into the old list, which lives on until then).
  if (FCurrent) {
    // Example: the current file belongs to old entry 2 and the new list has 3 rules. The old entry
    // moves to index 3 and FCurrent->Rule becomes 3.
    auto old = std::move(FWatched[FCurrent->Rule]);
    FCurrent->Rule = watched.size();
    watched.push_back(std::move(old));
    watched.back()->Watcher.reset();  // no longer watched, only recorded
  }
  FWatched = std::move(watched);
  if (FWatched.empty()) FTimer->stop();
  else FTimer->start();
}

void TWatchFolders::Look() {
  for (size_t k = 0; k < FWatched.size(); ++k) {
    TWatched& w = *FWatched[k];
    if (!w.Watcher) continue;
    for (const std::string& file : w.Watcher->Ready(std::chrono::milliseconds(0))) {
      TWatchRecord facts;
      if (!RegularFileFacts(file, facts)) continue;
      // Size and modification time together decide whether the file counts as seen before.
      if (w.State.Same(file, facts.Size, facts.ModifiedNs)) continue;  // done before, or broken and unchanged
      // A file already waiting or being converted is not queued a second time.
      const bool queued = std::any_of(FPending.begin(), FPending.end(), [&](const TPending& p) { return p.File == file; }) ||
                          (FCurrent && FCurrent->File == file);
      if (!queued) FPending.push_back({k, file, facts.Size, facts.ModifiedNs});
    }
  }
  StartNext();
}

void TWatchFolders::StartNext() {
  if (FCurrent || FPending.empty()) return;
  // The entry is copied before it is popped; a conversion already running makes this call return
  // early.
  FCurrent = std::make_unique<TPending>(FPending.front());
  FPending.pop_front();
  const TWatchRule& rule = FWatched[FCurrent->Rule]->Rule;
  FConversion = new TCliConversion(
      FCli, {"--profile", rule.Preset, "-o", rule.Destination, QString::fromStdString(FCurrent->File)},
      [this](const TCliConversion::TResult& result) { ConversionEnded(result); }, this);
}

void TWatchFolders::ConversionEnded(const TCliConversion::TResult& converted) {
  // This runs from the conversion's own callback, so the conversion is deleted later rather than
  // here.
  std::exchange(FConversion, nullptr)->deleteLater();
  // FCurrent is emptied before StartNext, otherwise StartNext would return without starting
  // anything.
  const std::unique_ptr<TPending> current = std::move(FCurrent);
  TWatched& w = *FWatched[current->Rule];
  TResult result;
  result.Source = QString::fromStdString(current->File);
  result.Converted = converted.Converted;
  result.Output = converted.Output;
  result.Duration = converted.Duration;
  result.Message = converted.Message;
  // A conversion that could not even start is tried again with the next change of the rules.
  if (converted.Started) {
    std::string error;
    // Recording "done" or "failed" with the size and time makes Look skip the file until it
    // changes.
    if (!w.State.Add(current->File, {current->Size, current->ModifiedNs, converted.Converted ? "done" : "failed"}, error))
      FNote("Watch folder: cannot keep what was done: " + QString::fromStdString(error));
  }
  // The source is kept, deleted or moved only after a finished, converted run. The message then
  // says what became of it.
  if (converted.Converted && converted.State == "finished")
    result.Message = QString::fromStdString(ApplyWatchThen(w.Then, current->File));
  FNote("Watch folder: " + result.Source + (result.Converted ? " converted" : " failed: " + result.Message));
  FConverted(result);
  StartNext();
}

}  // namespace tellamo
