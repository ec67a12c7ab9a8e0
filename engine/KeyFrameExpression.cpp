/*
 * Parses a key frame expression once, then evaluates it once per picture in Wants. Each call feeds
 * it the running picture count, the forced count and the last forced picture and time, and updates
 * them after the answer.
 */
#include "engine/KeyFrameExpression.h"

#include <cmath>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/eval.h>
}

namespace tellamo {

namespace {

// The order of these names must match the order of the values array in Wants; the null pointer
// ends the list.
const char* const kNames[] = {"n", "n_forced", "prev_forced_n", "prev_forced_t", "t", nullptr};

}  // namespace

void TKeyFrameExpression::TFreeExpr::operator()(AVExpr* expr) const { av_expr_free(expr); }

std::shared_ptr<TKeyFrameExpression> TKeyFrameExpression::Parse(const std::string& text, std::string& error) {
  AVExpr* expr = nullptr;
  const int ret = av_expr_parse(&expr, text.c_str(), kNames, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
  if (ret < 0) {
    char reason[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(ret, reason, sizeof reason);
    error = reason;
    return nullptr;
  }
  std::shared_ptr<TKeyFrameExpression> parsed(new TKeyFrameExpression(expr));
  parsed->FPrevForcedNumber = NAN;
  parsed->FPrevForcedTime = NAN;
  return parsed;
}

bool TKeyFrameExpression::Wants(double seconds) {
  const double values[] = {FNumber, FForced, FPrevForcedNumber, FPrevForcedTime, seconds};
  const double answer = av_expr_eval(FExpr.get(), values, nullptr);
  // A NaN answer counts as no key frame, the same as zero.
  const bool key = !std::isnan(answer) && answer != 0;
  if (key) {
    FPrevForcedNumber = FNumber;
    FPrevForcedTime = seconds;
    FForced += 1;
  }
  // Counted after evaluation, so the first picture sees n = 0.
  FNumber += 1;
  return key;
}

}  // namespace tellamo
