#include "app/ResultPreview.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "effects/render/WatermarkDrawer.h"
#include "engine/FFEncode.h"
#include "engine/OptionTrust.h"
#include "profiles/OptionBuilder.h"
#include "profiles/PrivateFolders.h"
#include "profiles/ProfileError.h"

namespace tellamo {

namespace fs = std::filesystem;

void ResultPreviewSpan(int64_t fileUs, int64_t& startUs, int64_t& lengthUs) {
  if (fileUs <= 0) {
    startUs = 0;
    lengthUs = kResultPreviewUs;
    return;
  }
  lengthUs = std::min(fileUs, kResultPreviewUs);
  startUs = std::max<int64_t>(0, fileUs / 2 - lengthUs / 2);
}

int64_t EstimatedOutputBytes(int64_t clipBytes, int64_t clipUs, int64_t fileUs) {
  if (clipBytes <= 0 || clipUs <= 0 || fileUs <= 0) return 0;
  const __int128 bytes = static_cast<__int128>(clipBytes) * fileUs / clipUs;
  return bytes > INT64_MAX ? INT64_MAX : static_cast<int64_t>(bytes);
}

namespace {

// "7.500000": to the microsecond, so that the conversion and the source's pictures start alike.
std::string Seconds(int64_t us) {
  return std::to_string(us / 1000000) + "." + std::to_string(us % 1000000 + 1000000).substr(1);
}

}  // namespace

bool MakeResultPreview(const std::string& input, int64_t fileUs, const TSourceFacts& facts, const FileEffects& effects,
                       const TSettingsRows& rows, TResultPreview& preview, const TResultPreviewControl& control) {
  preview = {};
  // With its maker's marker, so that a start after this window was killed removes it.
  preview.Folder = MakePrivateFolder(PreviewFolderKind(), preview.Error);
  if (preview.Folder.empty()) return false;
  TQueue one;
  one.Add(input);
  one.effects[0] = effects;
  const std::vector<TSourceFacts> known{facts};
  try {
    if (!setformat(rows, preview.Folder, one, LibraryHasEncoder, &known)) {
      preview.Error = "no output folder";
      return false;
    }
    preview.Options = one.outputs[0].Options;
  } catch (const TProfileError& e) {
    preview.Error = e.what();
    return false;
  }
  ResultPreviewSpan(fileUs, preview.ClipStartUs, preview.ClipUs);
  // The conversion starts with the source picture at the span's start (or the first after it) and
  // lasts the span, so that the clip lies beside the source picture for picture (SpanFrames.h).
  TInputOptions in = one.inputs[0];
  if (preview.ClipStartUs > 0) in.Options += " -ss " + Seconds(preview.ClipStartUs);
  in.Options += " -t " + Seconds(preview.ClipUs);
  TOutputOptions out = one.outputs[0];
  preview.Output = out.FileName;

  auto cancelled = [&control] { return control.Cancel && control.Cancel->load(); };
  if (cancelled()) {
    preview.Error = kResultPreviewCancelled;
    return false;
  }
  TFFEncoder encoder;
  encoder.SetTriggerEventInMainThread(false);
  encoder.SetProgressInterval(100);
  bool failed = false;
  std::string reason;
  // Progress comes on this thread, between pictures: the place to stop when asked to.
  const int64_t clipUs = preview.ClipUs;
  encoder.SetOnProgress([&](TCustomEncoder*, TProgressInfo* info) {
    if (cancelled()) {
      encoder.Stop(false);
      return;
    }
    if (control.Progress && info && clipUs > 0)
      control.Progress(static_cast<int>(std::clamp<int64_t>(info->CurrentDuration * 100 / clipUs, 0, 100)));
  });
  encoder.SetOnTerminate([&](TCustomEncoder*, const TTerminateInfo& info) {
    if (info.TaskIndex < 0) return;
    if (info.Exception || !info.Finished) {
      failed = true;
      reason = info.ExceptionMsg.empty() ? "the conversion did not finish" : info.ExceptionMsg;
    }
  });
  const std::vector<WatermarkLine> lines = effects.hasWatermarks ? effects.lines : std::vector<WatermarkLine>{};
  encoder.SetOnVideoInputHook([&lines](TCustomEncoder*, THookInfo* info) {
    if (lines.empty()) {
      info->StopHook = true;
      return;
    }
    if (info->Bitmap) DrawWatermarkLines(*info->Bitmap, lines);
  });
  // The same drawing as the conversion's: in the picture's own format where it can.
  encoder.SetOnInputPictureDrawer([&lines](TCustomEncoder*, int) -> std::shared_ptr<TPictureDrawer> {
    if (lines.empty()) return nullptr;
    return std::make_shared<TWatermarkDrawer>(WatermarkTextsOf(lines));
  });
  const int task = encoder.AddTask(EngineInputName(in.FileName, in.Options), &in);
  if (task < 0 || encoder.SetOutput(task, out.FileName, &out) < 0) {
    preview.Error = encoder.LastErrMsg();
    return false;
  }
  encoder.Start(0);  // on this thread, until the clip is done
  encoder.ClearTasks();
  if (cancelled()) {
    preview.Error = kResultPreviewCancelled;
    return false;
  }
  std::error_code error;
  const auto size = fs::file_size(preview.Output, error);
  if (failed || error) {
    preview.Error = failed ? reason : "no clip was written";
    return false;
  }
  preview.OutputBytes = static_cast<int64_t>(size);
  preview.EstimatedBytes = EstimatedOutputBytes(preview.OutputBytes, preview.ClipUs, fileUs);
  return true;
}

}  // namespace tellamo
