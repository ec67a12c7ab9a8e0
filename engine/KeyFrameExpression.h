#pragma once
// "-force_key_frames expr:EXPR": EXPR is asked for every picture sent to the encoder and a
// non-zero answer makes that picture a key frame. Its variables:
//   n              number of the picture, from 0
//   n_forced       how many key frames it has forced so far
//   prev_forced_n  number of the last forced picture (NAN before the first)
//   prev_forced_t  time of the last forced picture in seconds (NAN before the first)
//   t              time of the picture in seconds (NAN when it has none)
// e.g. "gte(t,n_forced*2)" gives a key frame at least every two seconds.
#include <memory>
#include <string>

struct AVExpr;

namespace tellamo {

class TKeyFrameExpression {
 public:
  // The parsed expression, or null with the parser's reason in `error`.
  static std::shared_ptr<TKeyFrameExpression> Parse(const std::string& text, std::string& error);

  // Whether the next picture, at `seconds`, is to be a key frame; counts it either way.
  bool Wants(double seconds);

 private:
  struct TFreeExpr {
    void operator()(AVExpr* expr) const;
  };
  explicit TKeyFrameExpression(AVExpr* expr) : FExpr(expr) {}

  std::unique_ptr<AVExpr, TFreeExpr> FExpr;
  double FNumber = 0;
  double FForced = 0;
  double FPrevForcedNumber;
  double FPrevForcedTime;
};

}  // namespace tellamo
