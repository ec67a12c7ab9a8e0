#pragma once
// A quick look at a file's pictures before it is converted: ten short runs of frames spread
// over the file are decoded and measured, to tell interlaced, telecined and progressive sources
// apart and to find black borders (letterbox and pillarbox bars) that every look agrees on.
#include <cstdint>
#include <string>
#include <vector>

namespace tellamo {

// How a source's pictures were made.
enum class TScanKind {
  Unknown,      // not looked at, or nothing moved in the frames looked at
  Progressive,  // whole pictures
  Interlaced,   // two fields of different moments in each frame
  Telecined,    // film frames spread over fields in a 3:2 cadence (24 -> 30 frames a second)
};

// The counts the frame measures gave; the verdict is drawn from them (JudgeScan).
struct TFieldCounts {
  int Frames = 0;          // frames measured
  int MovingFrames = 0;    // frames that differ from the one before (others cannot show combing)
  int FieldChecks = 0;     // moving frames whose fields were checked (those with a frame after them)
  int CombedFrames = 0;    // checked frames whose two fields are of two moments
  int RepeatedFields = 0;  // moving frames one of whose fields equals the frame before's
  int TopFirstVotes = 0;   // combed frames whose fields are in top-first order
  int BottomFirstVotes = 0;
};

// A crop of the picture, in its pixels.
struct TPictureRect {
  int Width = 0, Height = 0, X = 0, Y = 0;
  friend bool operator==(const TPictureRect&, const TPictureRect&) = default;
};

struct TPictureSurvey {
  bool Done = false;         // the frames were looked at
  int Width = 0, Height = 0; // the decoded picture
  int RateNum = 0, RateDen = 1;  // the stream's frame rate (r_frame_rate), 0 when unknown
  // What the stream itself says of its fields: 0 nothing or progressive, 1 top first, 2 bottom first.
  int FlaggedOrder = 0;
  TFieldCounts Fields;
  TScanKind Scan = TScanKind::Unknown;
  bool TopFieldFirst = true;  // for interlaced and telecined sources
  int BorderSamples = 0;      // frames with picture in them that the borders were measured on
  TPictureRect Picture;       // what is not black border in any of them (the whole frame without borders)
  bool HasBorders() const { return Done && Picture.Width > 0 && (Picture.Width < Width || Picture.Height < Height); }
  bool FlaggedInterlaced() const { return FlaggedOrder != 0; }
};

// The verdict of the counts: telecined when about two frames in five repeat a field and show
// combing, interlaced when most checked frames are combed, progressive when enough frames moved
// without combing, unknown when too few moved to tell.
TScanKind JudgeScan(const TFieldCounts& counts);

// One frame's luma as 8-bit samples, row after row (Width * Height bytes).
struct TLumaPicture {
  int Width = 0, Height = 0;
  int Black = 16;  // the level of black: 16 for limited range, 0 for full range
  std::vector<uint8_t> Samples;
  uint8_t At(int x, int y) const { return Samples[static_cast<size_t>(y) * Width + x]; }
};

// The measures of frames, each usable on its own.
// Which field of `current` repeats `previous`'s: 0 none, 1 top, 2 bottom; -1 when nothing moved.
int RepeatedField(const TLumaPicture& previous, const TLumaPicture& current);
// How well the bottom lines of a frame fit between its top lines, as they are and taken from the
// frame before and the frame after (sums of absolute differences over `Pixels` pixels).
struct TFieldFit {
  int64_t AsIs = 0, WithPrevious = 0, WithNext = 0, Pixels = 0;
};
TFieldFit FieldFitOf(const TLumaPicture& previous, const TLumaPicture& current, const TLumaPicture& next);
// Whether the frame is woven of two moments: 0 no (or it cannot be told), 1 combed with the top
// field first, 2 combed with the bottom field first.
int CombedOrder(const TFieldFit& fit);
// The part of the frame that is not black border; Width 0 for a frame that is black throughout.
TPictureRect NonBlackArea(const TLumaPicture& frame);
// The crop that keeps `area` (the union of the non-black areas) with each border cut rounded down
// to an even count of pixels; borders thinner than 4 pixels are kept.
TPictureRect EvenCropOf(const TPictureRect& area, int width, int height);

struct TSurveyOptions {
  int Samples = 10;          // places in the file (evenly spread)
  int FramesPerSample = 6;   // consecutive frames measured at each place (a 3:2 cadence is five)
  // A place at most this many frames after the last one measured is read on to (the frames
  // between decoded and passed over); a place further on is sought.
  int MaxSkippedFrames = 24;
};

// Looks at `url` (a file name, opened as exactly that file, or Tellamo's "unicode:" form) as
// described above; Done stays false when the file cannot be opened or has no video. Never changes
// the file.
TPictureSurvey SurveyPicture(const std::string& url, const TSurveyOptions& options = {});

// "interlaced, top field first", "telecined (3:2)", "progressive", "not known"; with ", borders:
// crop 1920x800+0+140" when there are some.
std::string SurveyText(const TPictureSurvey& survey);

}  // namespace tellamo
