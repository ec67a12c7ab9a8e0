// What the effects editor's preview shows is what the conversion makes: for a table of crops and
// watermark lines set through the editor model, the window converts a ruler clip for real (its
// option builder and its watermark hook), and the decoded output is measured against the preview.
//
// The ruler clip has one-pixel white lines whose gaps all differ (9, 10, 11, ... pixels), so
// the lines a picture shows tell exactly which source columns and rows it holds.
#include <gtest/gtest.h>

#include <QImage>
#include <optional>
#include <set>
#include <tuple>

#include "RealWindow.h"
#include "common/Probe.h"
#include "effects/EffectsEditorModel.h"
#include "effects/ui/OverlayPainter.h"

using namespace tellamo;

namespace tellamo::app::testing {
namespace {

using tellamo::effects::TEffectsEditorModel;
using tellamo::effects::TOverlayPlan;
using tellamo::effects::TRectI;

// Positions of the ruler's lines along a side of `length` pixels: first at `first`, then gaps of
// 9, 10, 11, ...
std::vector<int> RulerLines(int length, int first) {
  std::vector<int> at;
  for (int p = first, gap = 9; p < length; p += gap, ++gap) at.push_back(p);
  return at;
}

// 1 s of w x h at 10 fps, black with the ruler's white lines, losslessly coded.
std::string RulerClip(int w, int h) {
  std::string filter = "color=black:s=" + std::to_string(w) + "x" + std::to_string(h) + ":r=10:d=1";
  for (int x : RulerLines(w, 5)) filter += ",drawbox=x=" + std::to_string(x) + ":y=0:w=1:h=ih:c=white:t=fill";
  for (int y : RulerLines(h, 4)) filter += ",drawbox=x=0:y=" + std::to_string(y) + ":w=iw:h=1:c=white:t=fill";
  return tellamo::testing::MakeMedia("ruler_" + std::to_string(w) + "x" + std::to_string(h) + ".mp4",
                                     "-f lavfi -i " + tellamo::testing::ShellQuote(filter) +
                                         " -c:v libx264 -qp 0 -pix_fmt yuv420p");
}

struct TBox {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;  // right and bottom inclusive
  int Height() const { return Bottom - Top + 1; }
};

// The bounding box of the pixels for which `hit(x, y)` holds inside [x0, x1) x [y0, y1).
template <typename THit>
std::optional<TBox> BoundingBox(int x0, int y0, int x1, int y1, THit hit) {
  std::optional<TBox> box;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      if (!hit(x, y)) continue;
      if (!box) box = TBox{x, y, x, y};
      box->Left = std::min(box->Left, x);
      box->Right = std::max(box->Right, x);
      box->Top = std::min(box->Top, y);
      box->Bottom = std::max(box->Bottom, y);
    }
  return box;
}

bool IsGreen(int r, int g, int b) { return g > 150 && r < 120 && b < 120; }

// Columns (or rows) of a gray picture whose mean is bright: the ruler's lines.
std::vector<int> BrightLines(const std::vector<uint8_t>& gray, int w, int h, bool columns) {
  std::vector<int> at;
  const int n = columns ? w : h, across = columns ? h : w;
  for (int i = 0; i < n; ++i) {
    long sum = 0;
    for (int j = 0; j < across; ++j) sum += gray[static_cast<size_t>(columns ? j * w + i : i * w + j)];
    if (sum > 128L * across) at.push_back(i);
  }
  return at;
}

// The ruler's lines inside [from, from + size), as the cropped picture holds them.
std::vector<int> ExpectedLines(const std::vector<int>& ruler, int from, int size) {
  std::vector<int> at;
  for (int p : ruler)
    if (p >= from && p < from + size) at.push_back(p - from);
  return at;
}

// A scaled picture spreads each line over a few columns (or rows): the centres of the bright
// runs, weighted by brightness above black.
std::vector<double> BrightLineCentres(const std::vector<uint8_t>& gray, int w, int h, bool columns) {
  const int n = columns ? w : h, across = columns ? h : w;
  std::vector<double> mean(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    long sum = 0;
    for (int j = 0; j < across; ++j) sum += gray[static_cast<size_t>(columns ? j * w + i : i * w + j)];
    mean[static_cast<size_t>(i)] = double(sum) / across;
  }
  std::vector<double> centres;
  for (int i = 0; i < n;) {
    if (mean[static_cast<size_t>(i)] <= 64) {
      ++i;
      continue;
    }
    double weight = 0, moment = 0;
    for (; i < n && mean[static_cast<size_t>(i)] > 64; ++i) {
      weight += mean[static_cast<size_t>(i)] - 16;
      moment += (mean[static_cast<size_t>(i)] - 16) * i;
    }
    centres.push_back(moment / weight);
  }
  return centres;
}

struct TCase {
  const char* name;
  int videoW, videoH;
  int cropX, cropY, cropW, cropH;  // 0 x 0: no crop
  int lineX, lineY, size;          // source pixels
  // A preset whose size bound scales the cropped picture down to outW x outH (category, file);
  // none: "MPEG-4 AVI", which keeps the crop's size.
  const char* category = nullptr;
  const char* preset = nullptr;
  int outW = 0, outH = 0;
};

// Crops with odd and even edges, whole pictures, a portrait clip and a 720p one.
const TCase kCases[] = {
    {"quarter of 640x480 at 160,120", 640, 480, 160, 120, 320, 240, 200, 180, 48},
    {"odd left and top", 640, 480, 161, 121, 322, 242, 250, 200, 40},
    {"whole 640x480", 640, 480, 0, 0, 0, 0, 40, 40, 64},
    {"odd corner, wide crop", 640, 480, 13, 7, 400, 300, 30, 250, 30},
    {"portrait, odd crop", 360, 640, 31, 117, 300, 400, 50, 200, 56},
    {"whole portrait", 360, 640, 0, 0, 0, 0, 20, 560, 36},
    {"720p at 160,90", 1280, 720, 160, 90, 960, 540, 400, 300, 72},
    // 962x542 fitted within 854x480 keeping its shape: 852x480.
    {"odd crop scaled down within 854x480", 1280, 720, 161, 121, 962, 542, 200, 200, 32, "Apple TV", "/Apple TV 480p.xml",
     852, 480},
};

// The source columns and rows the output keeps, and how it scales them.
struct TKept {
  int X = 0, Y = 0, W = 0, H = 0;  // source pixels
  int OutW = 0, OutH = 0;          // the output's size
  double ScaleX() const { return double(OutW) / W; }
  double ScaleY() const { return double(OutH) / H; }
};

TKept KeptArea(const TCase& c) {
  TKept k;
  const bool crop = c.cropW > 0;
  k.X = crop ? c.cropX : 0;
  k.Y = crop ? c.cropY : 0;
  k.W = crop ? c.cropW : c.videoW;
  k.H = crop ? c.cropH : c.videoH;
  k.OutW = c.preset ? c.outW : k.W;
  k.OutH = c.preset ? c.outH : k.H;
  return k;
}

// The editor, as the user sets it: the crop typed into the fields, a line added (inside the
// crop), moved with the position controls, sized and coloured; Apply.
FileEffects EditAsTheUserDoes(const TCase& c, TEffectsEditorModel& model) {
  if (c.cropW > 0) {
    model.Crop().SetKeepAspect(false);
    model.Crop().ChangeWidthField(c.cropW);
    model.Crop().ChangeHeightField(c.cropH);
    model.Crop().ChangeLeftField(c.cropX);
    model.Crop().ChangeTopField(c.cropY);
  }
  model.AddWatermarkLine();
  auto& mark = model.Watermark();
  mark.SetText(0, "TEL");
  EXPECT_TRUE(mark.SetSizeText(std::to_string(c.size)));
  EXPECT_TRUE(mark.SetColorText("#00FF00"));
  mark.SetStyle(tellamo::effects::TFontStyle::Bold, true);
  mark.PressTrack();
  mark.ChangeTrackX(c.lineX);
  mark.ChangeTrackY(c.lineY);
  mark.ReleaseTrack();
  FileEffects rec;
  model.ApplyTo(rec);
  return rec;
}

// The text inside the crop window of the overlay the editor paints.
std::optional<TBox> PreviewTextBox(const TOverlayPlan& plan) {
  const QImage overlay = tellamo::effects::ui::RenderOverlay(plan).convertToFormat(QImage::Format_ARGB32);
  const TRectI& win = plan.Window;
  return BoundingBox(win.Left, win.Top, win.Right, win.Bottom, [&](int x, int y) {
    const QRgb p = overlay.pixel(x, y);
    return qAlpha(p) > 128 && IsGreen(qRed(p), qGreen(p), qBlue(p));
  });
}

struct TDecoded {
  std::vector<uint8_t> Gray, Rgb;
};

// Converts the case's ruler clip with `rec` in the window and decodes a frame of the output.
void ConvertInTheWindow(const TCase& c, const FileEffects& rec, const TKept& kept, TDecoded& out) {
  RealWindow w;
  if (c.preset) {
    w.ChoosePreset(c.category, c.preset);
    w.Form->SetDestination(w.Destination);
  }
  w.Form->AddFiles({QString::fromStdString(RulerClip(c.videoW, c.videoH))});
  ASSERT_EQ(w.Form->RowCount(), 1);
  w.Form->Queue().effects[0] = rec;
  w.Convert();
  ASSERT_TRUE(w.WaitForIdle());
  ASSERT_EQ(w.Process(0), 100) << w.Form->Queue().outputs[0].Options;
  int width = 0, height = 0;
  out.Gray = tellamo::testing::DecodeFrame(w.Output(0), 0.5, "gray", &width, &height);
  out.Rgb = tellamo::testing::DecodeFrame(w.Output(0), 0.5, "rgb24");
  ASSERT_EQ(width, kept.OutW);
  ASSERT_EQ(height, kept.OutH);
  ASSERT_EQ(out.Gray.size(), static_cast<size_t>(width) * height);
  ASSERT_EQ(out.Rgb.size(), static_cast<size_t>(width) * height * 3);
}

// The crop's edges, exact: the ruler lines the output holds are those of the source columns and
// rows the fields said; scaled, each source line lands within a pixel of its place.
void ExpectKeptRulerLines(const TCase& c, const TKept& k, const std::vector<uint8_t>& gray) {
  const std::vector<int> columns = ExpectedLines(RulerLines(c.videoW, 5), k.X, k.W);
  const std::vector<int> rows = ExpectedLines(RulerLines(c.videoH, 4), k.Y, k.H);
  if (!c.preset) {
    EXPECT_EQ(BrightLines(gray, k.OutW, k.OutH, true), columns);
    EXPECT_EQ(BrightLines(gray, k.OutW, k.OutH, false), rows);
    return;
  }
  for (const auto& [expected, found, scale] :
       {std::tuple{columns, BrightLineCentres(gray, k.OutW, k.OutH, true), k.ScaleX()},
        std::tuple{rows, BrightLineCentres(gray, k.OutW, k.OutH, false), k.ScaleY()}}) {
    ASSERT_EQ(found.size(), expected.size());
    for (size_t i = 0; i < found.size(); ++i)
      EXPECT_NEAR(found[i], (expected[i] + 0.5) * scale - 0.5, 1.0) << "line " << i;
  }
}

TEST(PreviewMatchesOutput, CropEdgesAndTextBoxesAgree) {
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const TKept k = KeptArea(c);
    const double sx = k.ScaleX(), sy = k.ScaleY();

    TEffectsEditorModel model(c.videoW, c.videoH, FileEffects{}, "DejaVu Sans");
    const FileEffects rec = EditAsTheUserDoes(c, model);
    ASSERT_EQ(rec.hasCrop, c.cropW > 0);
    ASSERT_EQ(rec.lines.size(), 1u);
    EXPECT_EQ(rec.lines[0].sourcePos, (TPoint{c.lineX, c.lineY}));
    EXPECT_EQ(rec.lines[0].font.Size, c.size);
    const TOverlayPlan plan = model.Overlay();
    const std::optional<TBox> shown = PreviewTextBox(plan);
    ASSERT_TRUE(shown.has_value()) << "no text in the preview";

    TDecoded out;
    ConvertInTheWindow(c, rec, k, out);
    if (HasFatalFailure()) return;
    ExpectKeptRulerLines(c, k, out.Gray);

    // The text where the line says, as many pixels high as its size says (scaled with the picture).
    const std::optional<TBox> drawn = BoundingBox(0, 0, k.OutW, k.OutH, [&](int x, int y) {
      const uint8_t* p = &out.Rgb[(static_cast<size_t>(y) * k.OutW + x) * 3];
      return IsGreen(p[0], p[1], p[2]);
    });
    ASSERT_TRUE(drawn.has_value()) << "no text in the output";
    EXPECT_GE(drawn->Left, (c.lineX - k.X) * sx - 1);
    EXPECT_LE(drawn->Left, (c.lineX - k.X + c.size / 4) * sx);
    EXPECT_GE(drawn->Top, (c.lineY - k.Y) * sy - 1);
    EXPECT_LE(drawn->Top, (c.lineY - k.Y + c.size / 2) * sy);
    EXPECT_GE(drawn->Height(), c.size / 2 * sy);
    EXPECT_LE(drawn->Height(), c.size * sy + 1);

    // Preview and output agree relative to the picture: position within 5 % of the frame, height
    // within 5 % of the preview's (and the preview's one-pixel grain).
    const TRectI& win = plan.Window;
    const double pw = win.Width(), ph = win.Height();
    EXPECT_NEAR(double(drawn->Left) / k.OutW, (shown->Left - win.Left) / pw, 0.05);
    EXPECT_NEAR(double(drawn->Top) / k.OutH, (shown->Top - win.Top) / ph, 0.05);
    EXPECT_NEAR(double(drawn->Right) / k.OutW, (shown->Right - win.Left) / pw, 0.05);
    const double shownHeight = shown->Height() / ph;
    EXPECT_NEAR(double(drawn->Height()) / k.OutH, shownHeight, 0.05 * shownHeight + 1.0 / ph)
        << "preview " << shown->Height() << " of " << ph << ", output " << drawn->Height() << " of " << k.OutH;
  }
}

}  // namespace
}  // namespace tellamo::app::testing
