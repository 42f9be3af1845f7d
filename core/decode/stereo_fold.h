#pragma once
// One decoded FFmpeg frame as interleaved stereo 32-bit floats. Written by
// hand rather than with a resampling library, which would downmix: a stem
// keeps its first two channels as they are.

#include <vector>

#include "core/base/result.h"

extern "C" {
struct AVFrame;
}

namespace mirelon::core {

// Replaces `stereo` with the frame's nb_samples frames (its capacity is kept
// for the next frame): 1 channel is written to both sides, 2 channels as
// they are, 3 or more keep the first two in the decoder's order. Integer
// formats are scaled to full scale ±1.0 (s16 by 1/32768, u8 around 128);
// samples that are not finite become 0. Fails with "decoder: {}" for a
// sample format it does not know or a frame without channels.
Status fold_to_stereo(const AVFrame& frame, std::vector<float>& stereo);

}  // namespace mirelon::core
