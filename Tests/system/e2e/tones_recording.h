// The main recording of the end-to-end runs, replayed once per test process and shared.
//
// Learning frames: a comb of six tones in the scoring band, a tone of each frame's own at
// another band bin (so every learning capture can be told apart in an average), strong tones
// just outside the band at bins 49 and 112, a tone of each frame's own below the band, noise.
// Detection frames: the comb at 1, 0.387 and 0.05 of its learning amplitude and no tones at 49
// and 112, which puts detection records 0, 1 and 2 above, at and below the accuracy ceiling.
#ifndef QUARVEL_TESTS_SYSTEM_E2E_TONES_RECORDING_H
#define QUARVEL_TESTS_SYSTEM_E2E_TONES_RECORDING_H

#include <vector>

#include "replay_run.h"

namespace quarvel::test::e2e {

constexpr int kTonesDetectionRecords = 3;
constexpr int kTonesRecords = kLearningFrames + kTonesDetectionRecords;

// The recording's samples: ten learning frames, then four detection frames.
std::vector<test::Sample> tones_samples();
const Replay& tones_replay();

}  // namespace quarvel::test::e2e

#endif  // QUARVEL_TESTS_SYSTEM_E2E_TONES_RECORDING_H
