// The resampler lives with the shared helper classes (target harmolith_shared).
#pragma once

#include "shared/AudioResampler.h"
