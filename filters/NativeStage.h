#pragma once
// A native filter as one chain stage.
#include <deque>
#include <memory>

#include "filters/ChainStage.h"
#include "filters/NativeFilter.h"

namespace tellamo {

class TNativeStage final : public TChainStage {
 public:
  explicit TNativeStage(std::unique_ptr<TNativeFilter> filter) : FFilter(std::move(filter)) {}

  // Configures the filter for `in`, whose pixel format the filter must accept.
  int Configure(const TVideoProps& in);

  int Send(AVFrame* frame) override;
  int Receive(AVFrame* frame) override;
  const TVideoProps& Output() const override { return FOutput; }
  std::string Describe() const override { return FFilter->Name(); }
  TNativeFilter& Filter() { return *FFilter; }

 private:
  std::unique_ptr<TNativeFilter> FFilter;
  TVideoProps FInput, FOutput;
  std::deque<TFramePtr> FReady;
  bool FEnded = false;
};

}  // namespace tellamo
