// The Core Audio layer's ALSA backend.
#pragma once

#include "platform/coreaudio.h"

namespace platform::coreaudio {

Backend& AlsaBackend();

}  // namespace platform::coreaudio
