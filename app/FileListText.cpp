#include "app/FileListText.h"

#include <array>
#include <utility>

namespace tellamo {

QString BytesToStr(int64_t i64Size) {
  constexpr int64_t GB = 1073741824, MB = 1048576, KB = 1024;
  if (i64Size / GB > 0) return QString::asprintf("%.2f   GB ", static_cast<double>(i64Size) / GB);
  if (i64Size / MB > 0) return QString::asprintf("%.2f   MB ", static_cast<double>(i64Size) / MB);
  if (i64Size / KB > 0) return QString::asprintf("%.2f   KB ", static_cast<double>(i64Size) / KB);
  return QString::number(i64Size) + "   Byte(s) ";
}

QString PlayingTimeText(int64_t durationUs) {
  if (durationUs < 0) durationUs = 0;
  constexpr int64_t DayUs = 86400000000LL;
  const int64_t secondOfDay = (durationUs % DayUs) / 1000000;
  return QString::asprintf("%.2d:%.2d:%.2d", static_cast<int>(secondOfDay / 3600),
                           static_cast<int>(secondOfDay / 60 % 60), static_cast<int>(secondOfDay % 60));
}

namespace {

// Description and patterns (separated by ';') of every dialog filter.
constexpr std::array<std::pair<const char*, const char*>, 24> kFilters = {{
    {"All Files (*.*)", "*.*"},
    {"All Supported Video Files (ms;*.mp4;*.mov;*.h261;*.h264;*.qt;*.rm;*.rmvb;*.dat;*.ts;*.yuv;*.xwmv;*.wmv;*.nsv)",
     "*.3gp;*.3g2;*.asf;*.avi;*.dv;*.vob;*.flv;*.m4v;*.swf;*.mkv;*.mjpg;*.mjpeg;*.mpg;*.mpeg;*.dvr-ms;*.mp4;*.mov;"
     "*.h261;*.h264;*.qt;*.rm;*.rmvb;*.dat;*.ts;*.yuv;*.xwmv;*.wmv;*.nsv"},
    {"3GPP Files (*.3gp)", "*.3gp"},
    {"3GPP2 Files (*.3g2)", "*.3g2"},
    {"Advanced Systems Format File (*.asf)", "*.asf"},
    {"Audio Video Interleave File (*.avi)", "*.avi"},
    {"Digital Video Files (*.dv;*.dif)", "*.dv;*.dif"},
    {"DVD Video Files (*.vob)", "*.vob"},
    {"Flash Video Format (*.flv)", "*.flv"},
    {"H.264/MPEG4 AVC Video (*.m2ts;*.mts)", "*.m2ts;*.mts"},
    {"iTunes Video Files (*.m4v)", "*.m4v"},
    {"Macromedia Flash Files (*.swf)", "*.swf"},
    {"Matroska Video (*.mkv)", "*.mkv"},
    {"Microsoft Digital Video Recording (*.dvr-ms)", "*.dvr-ms"},
    {"MJPEG Video Files (*.mjpg;*.mjpeg)", "*.mjpg;*.mjpeg"},
    {"JVC Recorded Video Files (*.mod)", "*.mod"},
    {"MPEG Video Files (*.mpg;*.mpeg;*.mpa;*.dat;*.vob)", "*.mpg;*.mpeg;*.mpa;*.dat;*.vob"},
    {"MPEG-4 Video Files (*.mp4)", "*.mp4"},
    {"MPV Files (*.mpv)", "*.mpv"},
    {"NUT Files (*.nut)", "*.nut"},
    {"NULLsoft Stream Video (*.nsv)", "*.nsv"},
    {"Quick Time Files (*.mov;*.qt)", "*.mov;*.qt"},
    {"YUV Video Files (*.yuv)", "*.yuv"},
    {"Raw H264 Video Files (*.h264)", "*.h264"},
}};

}  // namespace

QStringList OpenDialogFilters() {
  // QFileDialog takes the patterns from the last parenthesised part of a filter text, so each
  // filter is the description followed by its own patterns in parentheses. "*.*" is written as
  // "*" so that files without an extension are listed too.
  QStringList filters;
  for (const auto& [description, patterns] : kFilters) {
    QString list = QString::fromLatin1(patterns).split(';').join(' ');
    if (list == "*.*") list = "*";
    filters << QString::fromUtf8(description) + " (" + list + ")";
  }
  return filters;
}

const QStringList& SupportedVideoExtensions() {
  static const QStringList extensions = [] {
    QStringList list;
    for (const QString& p : QString::fromLatin1(kFilters[1].second).split(';')) list << p.mid(2).toLower();
    for (const char* extra : {"dif", "m2ts", "mts", "mod", "mpa", "mpv", "nut"}) list << extra;
    return list;
  }();
  return extensions;
}

}  // namespace tellamo
