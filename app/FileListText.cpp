/*
 * Formats the file list's size and playing-time columns. Builds both the open-file dialog's
 * filters and the extension list for dropped folders from the same pattern constants, so a pattern
 * added to kVideoPatterns reaches both.
 */
#include "app/FileListText.h"

namespace tellamo {

QString BytesToStr(int64_t i64Size) {
  constexpr int64_t GB = 1073741824, MB = 1048576, KB = 1024;
  // Integer division picks the largest unit that holds at least one whole count: 1536 gives
  // 1536/1024 = 1, so "1.50   KB ". 1023 is 0 in every unit and shows as whole bytes.
  if (i64Size / GB > 0) return QString::asprintf("%.2f   GB ", static_cast<double>(i64Size) / GB);
  if (i64Size / MB > 0) return QString::asprintf("%.2f   MB ", static_cast<double>(i64Size) / MB);
  if (i64Size / KB > 0) return QString::asprintf("%.2f   KB ", static_cast<double>(i64Size) / KB);
  return QString::number(i64Size) + "   Byte(s) ";
}

QString PlayingTimeText(int64_t durationUs) {
  if (durationUs < 0) durationUs = 0;
  constexpr int64_t DayUs = 86400000000LL;
  // Whole days are dropped before the split: 90000000000 µs (25 h) leaves 3600 s, shown as
  // "01:00:00".
  const int64_t secondOfDay = (durationUs % DayUs) / 1000000;
  return QString::asprintf("%.2d:%.2d:%.2d", static_cast<int>(secondOfDay / 3600),
                           static_cast<int>(secondOfDay / 60 % 60), static_cast<int>(secondOfDay % 60));
}

namespace {

// The open-file dialog's filters: description and patterns.
constexpr const char* kVideoPatterns =
    "*.mp4 *.mkv *.avi *.mov *.webm *.ts *.m2ts *.mts *.wmv *.flv *.mpg *.mpeg *.vob *.3gp *.m4v *.ogv";
constexpr const char* kAudioPatterns = "*.mp3 *.m4a *.aac *.wav *.flac *.ogg *.oga *.opus *.wma *.ac3 *.mka *.mp2";

// Further video file types that a dropped folder contributes besides those of the video filter.
constexpr const char* kOtherVideoExtensions[] = {"3g2", "asf",  "dv",   "dif", "mjpg", "mjpeg", "dvr-ms",
                                                 "h261", "h264", "qt",  "rm",   "rmvb",  "dat",  "yuv",
                                                 "xwmv", "nsv",  "swf", "mod",  "mpv",   "nut",  "divx"};

}  // namespace

QStringList OpenDialogFilters() {
  return {QString("Video files (%1)").arg(kVideoPatterns), QString("Audio files (%1)").arg(kAudioPatterns),
          "All files (*)"};
}

const QStringList& SupportedVideoExtensions() {
  static const QStringList extensions = [] {
    QStringList list;
    // Each pattern reads "*.ext", so mid(2) keeps only the extension: "*.m2ts" gives "m2ts".
    for (const QString& p : QString::fromLatin1(kVideoPatterns).split(' ')) list << p.mid(2);
    for (const char* extra : kOtherVideoExtensions) list << extra;
    return list;
  }();
  return extensions;
}

}  // namespace tellamo
