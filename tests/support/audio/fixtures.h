#pragma once
// Everything mirelon_test_audio offers, in one include.

#include "tests/support/audio/ffmpeg_encoder.h"
#include "tests/support/audio/mp4_file.h"
#include "tests/support/audio/pcm_writers.h"
#include "tests/support/audio/signal.h"
