#pragma once
// Texts of the file list: the size column, the playing-time column and the open-file dialog's
// filters.
#include <QString>
#include <QStringList>
#include <cstdint>

namespace tellamo {

// "1.50   KB ", "1023   Byte(s) ", ... (GB, MB, KB with two decimals, else whole bytes).
QString BytesToStr(int64_t i64Size);

// A playing time in microseconds as "hh:nn:ss" of a time of day: hours count 0 to 23, so a
// playing time of a day or more wraps around. A negative (unknown) time shows "00:00:00".
QString PlayingTimeText(int64_t durationUs);

// The open-file dialog's filters, in order, as "Description (patterns)" texts for QFileDialog:
// "Video files (...)", "Audio files (...)" and "All files (*)".
QStringList OpenDialogFilters();

// The file name extensions (lower case, without the dot) of video files: those of the video
// filter and a few more; a folder dropped on the list adds the files that have one of them.
const QStringList& SupportedVideoExtensions();

}  // namespace tellamo
