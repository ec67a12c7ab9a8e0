#pragma once
// The further tries of an output that has a quality floor or a size cap (TQualityGoals). After
// its first try, an output over the cap (which the engine did not publish) is encoded again at a
// video bit rate scaled by how far it went over, until it fits; an output below the floor is
// encoded again at a higher quality into a hidden file beside it, and a better try replaces it
// under the name the first one got, so that the best try is the one kept. This unit only needs a
// way to run one try of a job; the runner and the two-pass planning stay where they are.
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cli/BatchPlan.h"

namespace tellamo {

// Runs one try of `job` (its passes included) and gives its result.
using TTryRun = std::function<TCliResult(const TCliJob& job)>;

// Puts the goals on every job and its output: the cap on the output, the quality check on where
// `qualityCheck` asks for it or a floor needs the figure.
void SetQualityGoals(std::vector<TCliJob>& jobs, const TQualityGoals& goals, bool qualityCheck);

// The audio bit rate a job's option text gives its output: 0 with -an, the value of -b:a, else
// 128 kb/s (what an encoder left to itself gives stereo AAC or so).
int64_t JobAudioBitrate(const TCliJob& job);

// The size caps of jobs whose input's length is known (from `facts` by input file): a job
// whose cap is below what the audio and the lowest useful video bit rate need is set aside
// before anything is encoded, its result saying why (ImpossibleCapText) and naming no output;
// the others that give their video a bit rate (-b:v) get the one that aims at about 94 % of
// the cap (VideoBitrateForCap).
std::vector<TCliResult> PlanSizeCaps(std::vector<TCliJob>& jobs, const std::map<std::string, TSourceFacts>& facts);

// After the first try of `job` gave `result`: the tries its goals ask for, at most kCapTries
// for the cap (again while over it; beside the kept output while that is below kCapFillWanted
// of the cap) and kFloorTries in all for the floor, stopping when `interrupted` turns true.
// `result` becomes the kept try's, with every try in Tries; a floor not reached sets BelowFloor
// and the message BelowFloorText (the best output is kept).
void PursueQualityGoals(const TCliJob& job, TCliResult& result, const TTryRun& runTry,
                        const std::atomic<bool>& interrupted);

// The hidden file beside `published` that try `n` writes when a kept output is there already
// (".clip.tellamo-try2.mp4").
std::string TryFileName(const std::string& published, int n);

}  // namespace tellamo
