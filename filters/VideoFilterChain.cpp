/*
 * Builds and runs a video filter chain from a text. When the text names no native filter, Build
 * makes one libavfilter stage of the whole text. Otherwise it cuts the chain into runs of
 * libavfilter stages and native stages, adds format conversions where a native filter or the
 * requested output cannot take the current pixel format, and may add a crop to whole chroma
 * samples. Push feeds stage 0, and Pump carries frames stage by stage into FOut, where Pull takes
 * them. A picture of a new size or format drains the old stages and rebuilds the chain.
 */
#include "filters/VideoFilterChain.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "filters/FilterChainText.h"
#include "filters/FilterRegistry.h"
#include "filters/LavfiStage.h"
#include "filters/NativeStage.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/pixdesc.h>
}

namespace tellamo {

namespace {

// "format=pix_fmts=yuv420p|yuv422p|...": an explicit conversion to one of `formats`.
std::string FormatStep(std::span<const AVPixelFormat> formats) {
  // For yuv420p and yuv422p this gives "format=pix_fmts=yuv420p|yuv422p".
  std::string text = "format=pix_fmts=";
  for (size_t i = 0; i < formats.size(); ++i) {
    if (i) text += '|';
    text += av_get_pix_fmt_name(formats[i]);
  }
  return text;
}

bool Contains(std::span<const AVPixelFormat> formats, AVPixelFormat format) {
  return std::find(formats.begin(), formats.end(), format) != formats.end();
}

// A plain decimal number, or nothing.
std::optional<int> PlainNumber(const std::string& text) {
  // At most 9 digits, so std::stoi cannot overflow. Signs, blanks and expressions give nothing.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return {};
  return std::stoi(text);
}

// "crop WxH+X+Y is larger than the picture PWxPH" when the chain starts with a crop given in plain
// numbers that does not fit the picture; "" for anything else (expressions included).
std::string CropOutsideThePicture(const std::string& description, const TVideoProps& picture) {
  TChainText parsed;
  std::string error;
  if (!SplitChainText(description, parsed, error) || parsed.Elements.empty()) return {};
  const TChainElement& first = parsed.Elements.front();
  if (first.Name != "crop" || !first.Args) return {};
  // Positional values are out_w, out_h, x, y (then keep_aspect, exact); named ones may come in
  // any order. A missing size is the picture's.
  std::optional<int> values[4];
  bool given[4] = {false, false, false, false};
  static const char* const kNames[4][2] = {{"w", "out_w"}, {"h", "out_h"}, {"x", "x"}, {"y", "y"}};
  size_t position = 0;
  size_t start = 0;
  const std::string& args = *first.Args;
  // Walks the colon-separated parts. For "crop=100:50:600:0" on 640x480 it finds w 100, h 50, x
  // 600 and y 0; since 600 + 100 > 640, the message is "crop 100x50+600+0 is larger than the
  // picture 640x480".
  for (;;) {
    const size_t colon = args.find(':', start);
    const std::string part = args.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    const size_t eq = part.find('=');
    int slot = -1;
    if (eq == std::string::npos) {
      // Positional values after the fourth (keep_aspect, exact) are only counted. Named keys other
      // than the four are ignored.
      slot = position < 4 ? static_cast<int>(position) : -1;
      ++position;
    } else {
      const std::string key = part.substr(0, eq);
      for (int i = 0; i < 4; ++i)
        if (key == kNames[i][0] || key == kNames[i][1]) slot = i;
    }
    if (slot >= 0) {
      values[slot] = PlainNumber(eq == std::string::npos ? part : part.substr(eq + 1));
      // Any of the four values that is not a plain number ends the check with no message.
      if (!values[slot]) return {};
      given[slot] = true;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  const int w = given[0] ? *values[0] : picture.Width;
  const int h = given[1] ? *values[1] : picture.Height;
  const int x = given[2] ? *values[2] : 0;
  const int y = given[3] ? *values[3] : 0;
  if (w <= picture.Width && h <= picture.Height && int64_t{x} + w <= picture.Width && int64_t{y} + h <= picture.Height)
    return {};
  std::string text = "crop " + std::to_string(w) + "x" + std::to_string(h);
  // The offset appears in the message only when x or y was given.
  if (given[2] || given[3]) text += "+" + std::to_string(x) + "+" + std::to_string(y);
  return text + " is larger than the picture " + std::to_string(picture.Width) + "x" + std::to_string(picture.Height);
}

}  // namespace

TVideoFilterChain::TVideoFilterChain() = default;
TVideoFilterChain::~TVideoFilterChain() = default;

int TVideoFilterChain::Fail(int code, const std::string& reason) {
  // With the stages cleared, Push and Flush then return EINVAL. A non-negative code is turned into
  // EINVAL, so callers always see a failure.
  FStages.clear();
  FLastError = "Error opening filters: " + reason;
  return code < 0 ? code : AVERROR(EINVAL);
}

int TVideoFilterChain::Configure(const TVideoFilterChainConfig& config) {
  FConfig = config;
  FOut.clear();
  FFlushed = false;
  FLastError.clear();
  const int ret = Build(config.Input);
  if (ret < 0) {
    // The library only says "Invalid argument" for a crop larger than the picture.
    const std::string crop = CropOutsideThePicture(config.Description, config.Input);
    if (!crop.empty()) FLastError = crop;
  }
  return ret;
}

int TVideoFilterChain::AddLavfiStage(const TVideoProps& in, const std::string& text,
                                     std::span<const AVPixelFormat> outFormats) {
  auto stage = std::make_unique<TLavfiStage>();
  TLavfiStageOptions options;
  options.ScaleSwsOptions = FConfig.ScaleSwsOptions;
  options.OutFormats = outFormats;
  options.Threads = FConfig.Threads;
  std::string error;
  int ret = stage->Configure(in, text, options, error);
  // Fail also drops the stages built so far, so one failing stage leaves an empty chain.
  if (ret < 0) return Fail(ret, error);
  FStages.push_back(std::move(stage));
  return 0;
}

int TVideoFilterChain::Build(const TVideoProps& input) {
  FStages.clear();
  FEndSent.clear();
  TChainText parsed;
  std::string error;
  if (!SplitChainText(FConfig.Description, parsed, error)) return Fail(AVERROR(EINVAL), error);

  const size_t n = parsed.Elements.size();
  std::vector<std::optional<TNativeFilterRecord>> natives(n);
  const TChainElement* firstNative = nullptr;
  for (size_t i = 0; i < n; ++i) {
    // An element with an empty name, such as the middle one of "a,,b", is never looked up.
    if (!parsed.Elements[i].Name.empty()) natives[i] = FindNativeFilter(parsed.Elements[i].Name);
    if (natives[i] && !firstNative) firstNative = &parsed.Elements[i];
  }

  int ret = 0;
  if (!firstNative) {
    // No filter of ours: the whole text is one libavfilter graph, exactly as written.
    ret = AddLavfiStage(input, FConfig.Description, FConfig.OutFormats);
  } else if (parsed.HasLabels || parsed.MultiChain) {
    return Fail(AVERROR(EINVAL), "the filter \"" + firstNative->Name +
                                     "\" cannot be used in a filter graph with labels or several chains: " +
                                     FConfig.Description);
  } else {
    TVideoProps props = input;
    for (size_t i = 0; i < n && ret >= 0;) {
      if (!natives[i]) {
        // A run of ordinary filters; when a filter of ours follows, the run's graph already
        // converts to a format that filter accepts.
        size_t j = i;
        while (j < n && !natives[j]) ++j;
        // The next native filter is created only to ask for its formats. This run's sink is
        // limited to them, so no separate format stage is needed; the last run uses the configured
        // output formats instead.
        std::unique_ptr<TNativeFilter> next = j < n ? natives[j]->Create() : nullptr;
        ret = AddLavfiStage(props, JoinElements(parsed.Elements, i, j),
                            next ? next->PixelFormats() : std::span<const AVPixelFormat>(FConfig.OutFormats));
        if (ret >= 0) props = FStages.back()->Output();
        i = j;
        continue;
      }
      const TChainElement& element = parsed.Elements[i];
      std::unique_ptr<TNativeFilter> filter = natives[i]->Create();
      // Args is absent when the element had no '=', and the filter then gets nullptr.
      ret = filter->Init(element.Args ? element.Args->c_str() : nullptr);
      if (ret < 0)
        return Fail(ret, "cannot initialise the filter \"" + element.Name + "\" with \"" +
                             element.Args.value_or("") + "\"");
      // This happens when a native filter opens the chain or follows another native filter whose
      // format it does not accept.
      if (!filter->Accepts(props.PixFmt)) {
        ret = AddLavfiStage(props, FormatStep(filter->PixelFormats()), filter->PixelFormats());
        // AddLavfiStage has already called Fail, so its code is returned as it is.
        if (ret < 0) return ret;
        props = FStages.back()->Output();
      }
      auto stage = std::make_unique<TNativeStage>(std::move(filter));
      ret = stage->Configure(props);
      if (ret < 0) return Fail(ret, "cannot configure the filter \"" + element.Name + "\" for " + props.Describe());
      props = stage->Output();
      FStages.push_back(std::move(stage));
      ++i;
    }
    // After a native stage, the format may not be one the caller asked for, so a last conversion
    // is added.
    if (ret >= 0 && !FConfig.OutFormats.empty() && !Contains(FConfig.OutFormats, props.PixFmt))
      ret = AddLavfiStage(props, FormatStep(FConfig.OutFormats), FConfig.OutFormats);
  }
  if (ret >= 0 && FConfig.WholeChromaSamples) ret = AddChromaCrop();
  if (ret < 0) return ret;
  // Any successful path has added at least one stage, so back() is valid here.
  FEndSent.assign(FStages.size(), false);
  FOutput = FStages.back()->Output();
  // The input is recorded so Push compares later pictures with the layout just built.
  FConfig.Input = input;
  return 0;
}

int TVideoFilterChain::AddChromaCrop() {
  const TVideoProps props = FStages.back()->Output();
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(props.PixFmt);
  if (!desc) return 0;
  // Rounds down to whole chroma samples: yuv420p at 641x481 has log2 chroma 1 and 1, giving
  // 640x480 and the stage "crop=640:480:0:0".
  const int w = props.Width & ~((1 << desc->log2_chroma_w) - 1);
  const int h = props.Height & ~((1 << desc->log2_chroma_h) - 1);
  if (w == props.Width && h == props.Height) return 0;
  // For example, a picture 1 pixel wide with 2-pixel chroma gives w 0.
  if (w <= 0 || h <= 0)
    return Fail(AVERROR(EINVAL), "the picture of " + props.Describe() + " is smaller than one chroma sample");
  // The crop's sink keeps the current format, so no conversion is added.
  const AVPixelFormat format[] = {props.PixFmt};
  return AddLavfiStage(props, "crop=" + std::to_string(w) + ":" + std::to_string(h) + ":0:0", format);
}

std::vector<std::string> TVideoFilterChain::StageNames() const {
  std::vector<std::string> names;
  for (const auto& s : FStages) names.push_back(s->Describe());
  return names;
}

// For each stage from `from` on, takes every ready frame and sends it to the next stage, in order,
// so frames sent onward are collected in the same pass. One frame object is reused. An EOF from a
// stage passes the end to the following stage once, as recorded in FEndSent.
int TVideoFilterChain::Pump(size_t from) {
  TFramePtr frame = MakeFrame();
  for (size_t s = from; s < FStages.size(); ++s) {
    for (;;) {
      int ret = FStages[s]->Receive(frame.get());
      if (ret == AVERROR(EAGAIN)) break;
      const bool last = s + 1 == FStages.size();
      if (ret == AVERROR_EOF) {
        if (!last && !FEndSent[s + 1]) {
          FEndSent[s + 1] = true;
          ret = FStages[s + 1]->Send(nullptr);
          if (ret < 0) return ret;
        }
        break;
      }
      if (ret < 0) return ret;
      if (last) {
        // The queue takes the frame, and a fresh one is allocated for the next Receive.
        FOut.push_back(std::move(frame));
        frame = MakeFrame();
      } else {
        ret = FStages[s + 1]->Send(frame.get());
        // The frame is emptied so the next Receive gets a clean frame.
        av_frame_unref(frame.get());
        if (ret < 0) return ret;
      }
    }
  }
  return 0;
}

int TVideoFilterChain::Drain() {
  // Stage 0 is ended at most once per build; Pump then carries the end down the chain.
  if (FStages.empty() || FEndSent[0]) return 0;
  FEndSent[0] = true;
  int ret = FStages[0]->Send(nullptr);
  if (ret < 0) return ret;
  return Pump(0);
}

int TVideoFilterChain::Push(AVFrame* frame) {
  if (FStages.empty()) return AVERROR(EINVAL);
  if (FFlushed) return AVERROR_EOF;
  // A null frame means end of input.
  if (!frame) return Flush();
  // Only size and pixel format are compared; sample aspect and time base come from the configured
  // input.
  TVideoProps incoming = TVideoProps::OfFrame(*frame, FConfig.Input);
  if (!incoming.SameLayout(FConfig.Input)) {
    // Draining first moves frames still inside the old stages into FOut before Build replaces the
    // stages.
    int ret = Drain();
    if (ret < 0) return ret;
    ret = Build(incoming);
    if (ret < 0) return ret;
  }
  int ret = FStages[0]->Send(frame);
  if (ret < 0) return ret;
  return Pump(0);
}

int TVideoFilterChain::Flush() {
  if (FStages.empty()) return AVERROR(EINVAL);
  // A second Flush does nothing and returns 0.
  if (FFlushed) return 0;
  FFlushed = true;
  return Drain();
}

int TVideoFilterChain::Pull(AVFrame* frame) {
  // After a flush, an empty queue means EOF; before it, EAGAIN.
  if (FOut.empty()) return FFlushed ? AVERROR_EOF : AVERROR(EAGAIN);
  av_frame_move_ref(frame, FOut.front().get());
  FOut.pop_front();
  return 0;
}

}  // namespace tellamo
