// The mixer layer's ALSA backend.
#pragma once

#include "platform/mixer.h"

namespace platform::winmm {

MixerBackend& AlsaMixerBackend();

// Volume controls of the ALSA mixer range from 0 to this.
inline constexpr DWORD kAlsaVolumeMaximum = 65535;

}  // namespace platform::winmm
