/*
 * Maps ALSA simple mixer elements onto volume levels from 0.0 to 1.0 and mute flags. Mixer::Open
 * loads the element tree of kMixerDevice, Element::Find picks an element by name that has a volume
 * in the given direction, and the Element then reads and writes its level and switch. Levels go
 * through the element's dB range when it reports a usable one, with DbToScalar and ScalarToDb as a
 * matched pair, and through the raw range otherwise.
 */
#include "alsa_mixer.h"

#include <cmath>
#include <cstdarg>
#include <mutex>

namespace platform::alsa {

namespace {
// ALSA's own messages (a missing card, a missing configuration ...) would go
// to standard error on every call; the caller's result already says what
// failed, so they are dropped.
void DropAlsaMessage(const char*, int, const char*, int, const char*, ...) {}
}  // namespace

void SilenceAlsaMessages() {
  // call_once installs the handler a single time even when several threads open mixers at the same
  // moment.
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(DropAlsaMessage); });
}

long ScalarToRaw(double scalar, long min, long max) {
  if (!(scalar >= 0.0)) scalar = 0.0;  // NaN too
  if (scalar > 1.0) scalar = 1.0;
  // An empty or inverted range has no span, so every level maps to min.
  if (max <= min) return min;
  const double span = static_cast<double>(max) - static_cast<double>(min);
  // Scalar 0.5 over 0 to 255 gives lround(127.5) = 128.
  return min + static_cast<long>(std::lround(scalar * span));
}

double RawToScalar(long raw, long min, long max) {
  if (max <= min) return 0.0;
  if (raw <= min) return 0.0;
  if (raw >= max) return 1.0;
  // Raw 128 over 0 to 255 reads back as about 0.502, so a round trip can shift a level by up to
  // half a raw step.
  return (static_cast<double>(raw) - static_cast<double>(min)) /
         (static_cast<double>(max) - static_cast<double>(min));
}

namespace {

// Over a range this narrow a level is linear in decibels.
constexpr long kLinearDbRange = 2400;

double Held(double scalar) {
  if (!(scalar >= 0.0)) return 0.0;  // NaN too
  return scalar > 1.0 ? 1.0 : scalar;
}

// The curve's value at the bottom of the range (0 when it is silence).
double CurveFloor(long minDb, long maxDb) {
  if (minDb == SND_CTL_TLV_DB_GAIN_MUTE) return 0.0;
  // Values are in hundredths of a decibel: minDb -6000 and maxDb 0 give a floor of 10^(-1) = 0.1.
  return std::pow(10.0, static_cast<double>(minDb - maxDb) / 6000.0);
}

}  // namespace

double DbToScalar(long dB, long minDb, long maxDb) {
  if (maxDb <= minDb || dB <= minDb) return 0.0;
  if (dB >= maxDb) return 1.0;
  // Spans up to 2400 (24 dB) map linearly: -1200 over -2400 to 0 gives 0.5.
  if (maxDb - minDb <= kLinearDbRange) {
    return static_cast<double>(dB - minDb) / static_cast<double>(maxDb - minDb);
  }
  const double floor = CurveFloor(minDb, maxDb);
  const double curve = std::pow(10.0, static_cast<double>(dB - maxDb) / 6000.0);
  // Subtracting the floor and rescaling puts minDb at 0 and maxDb at 1: -3000 over -6000 to 0
  // gives (0.316 - 0.1) / 0.9 = 0.240.
  return Held((curve - floor) / (1.0 - floor));
}

double ScalarToDb(double scalar, long minDb, long maxDb) {
  scalar = Held(scalar);
  if (maxDb <= minDb) return static_cast<double>(minDb);
  if (maxDb - minDb <= kLinearDbRange) {
    return static_cast<double>(minDb) + scalar * static_cast<double>(maxDb - minDb);
  }
  const double floor = CurveFloor(minDb, maxDb);
  // Inverse of DbToScalar: 0.240 gives a curve of 0.316 and 6000 * log10(0.316) = -3000; with a
  // muting floor of 0, scalar 0 gives a curve of 0 and returns minDb.
  const double curve = scalar * (1.0 - floor) + floor;
  if (curve <= 0.0) return static_cast<double>(minDb);
  const double dB = static_cast<double>(maxDb) + 6000.0 * std::log10(curve);
  return dB < static_cast<double>(minDb) ? static_cast<double>(minDb) : dB;
}

std::shared_ptr<Mixer> Mixer::Open() {
  SilenceAlsaMessages();
  snd_mixer_t* handle = nullptr;
  if (snd_mixer_open(&handle, 0) < 0 || !handle) return nullptr;
  if (snd_mixer_attach(handle, kMixerDevice) < 0 ||
      snd_mixer_selem_register(handle, nullptr, nullptr) < 0 || snd_mixer_load(handle) < 0) {
    // Any failure after the open closes the handle so it is not leaked.
    snd_mixer_close(handle);
    return nullptr;
  }
  return std::shared_ptr<Mixer>(new Mixer(handle));
}

Mixer::~Mixer() { snd_mixer_close(handle); }

snd_mixer_elem_t* Mixer::Find(const char* name) const {
  snd_mixer_selem_id_t* id = nullptr;
  // The id is freed on both paths; only index 0 of the name is looked up, and a missing element
  // gives null.
  if (snd_mixer_selem_id_malloc(&id) < 0) return nullptr;
  snd_mixer_selem_id_set_index(id, 0);
  snd_mixer_selem_id_set_name(id, name);
  snd_mixer_elem_t* elem = snd_mixer_find_selem(handle, id);
  snd_mixer_selem_id_free(id);
  return elem;
}

// snd_mixer_handle_events takes in pending changes, so later reads see values set elsewhere since
// the load.
void Mixer::Refresh() { snd_mixer_handle_events(handle); }

std::optional<Element> Element::Find(const std::shared_ptr<Mixer>& mixer, const char* name,
                                     Direction direction) {
  if (!mixer) return std::nullopt;
  snd_mixer_elem_t* elem = mixer->Find(name);
  if (!elem) return std::nullopt;
  const bool hasVolume = direction == Direction::Playback ? snd_mixer_selem_has_playback_volume(elem)
                                                          : snd_mixer_selem_has_capture_volume(elem);
  // An element without a volume in the requested direction, such as a switch-only one, is not
  // offered.
  if (!hasVolume) return std::nullopt;
  return Element(mixer, elem, direction);
}

bool Element::HasSwitch() const {
  return direction == Direction::Playback ? snd_mixer_selem_has_playback_switch(elem) != 0
                                          : snd_mixer_selem_has_capture_switch(elem) != 0;
}

bool Element::HasChannel(snd_mixer_selem_channel_id_t channel) const {
  return direction == Direction::Playback ? snd_mixer_selem_has_playback_channel(elem, channel) != 0
                                          : snd_mixer_selem_has_capture_channel(elem, channel) != 0;
}

bool Element::GetRange(long& min, long& max) const {
  const int result = direction == Direction::Playback ? snd_mixer_selem_get_playback_volume_range(elem, &min, &max)
                                                      : snd_mixer_selem_get_capture_volume_range(elem, &min, &max);
  return result >= 0;
}

bool Element::GetDbRange(long& min, long& max) const {
  const int result = direction == Direction::Playback ? snd_mixer_selem_get_playback_dB_range(elem, &min, &max)
                                                      : snd_mixer_selem_get_capture_dB_range(elem, &min, &max);
  // A range with min not below max counts as no dB range, so callers fall back to the raw range.
  return result >= 0 && min < max;
}

bool Element::GetScalar(double& scalar) const {
  long dbMin = 0;
  long dbMax = 0;
  const bool inDb = GetDbRange(dbMin, dbMax);
  long min = 0;
  long max = 0;
  // The raw range is fetched only when there is no dB range; without either there is nothing to
  // map onto.
  if (!inDb && !GetRange(min, max)) return false;
  bool any = false;
  long highest = 0;
  for (int c = SND_MIXER_SCHN_FRONT_LEFT; c <= SND_MIXER_SCHN_LAST; ++c) {
    const auto channel = static_cast<snd_mixer_selem_channel_id_t>(c);
    if (!HasChannel(channel)) continue;
    long value = 0;
    int r = 0;
    if (inDb) {
      r = direction == Direction::Playback ? snd_mixer_selem_get_playback_dB(elem, channel, &value)
                                           : snd_mixer_selem_get_capture_dB(elem, channel, &value);
    } else {
      r = direction == Direction::Playback ? snd_mixer_selem_get_playback_volume(elem, channel, &value)
                                           : snd_mixer_selem_get_capture_volume(elem, channel, &value);
    }
    if (r < 0) continue;
    // The loudest readable channel gives the level: raw 40 on the left and 60 on the right over 0
    // to 100 read as 0.6. Channels that fail to read are skipped, and false comes only when none
    // can be read.
    if (!any || value > highest) highest = value;
    any = true;
  }
  if (!any) return false;
  scalar = inDb ? DbToScalar(highest, dbMin, dbMax) : RawToScalar(highest, min, max);
  return true;
}

bool Element::SetScalar(double scalar) {
  long dbMin = 0;
  long dbMax = 0;
  long min = 0;
  long max = 0;
  // Level 0 and NaN skip the dB path and go through the raw range, where ScalarToRaw takes them to
  // the raw minimum.
  if (GetDbRange(dbMin, dbMax) && Held(scalar) > 0.0) {
    // Rounded up to the element's next step, so a level read back is never
    // below the one set.
    const long dB = static_cast<long>(std::ceil(ScalarToDb(scalar, dbMin, dbMax)));
    // ceil handles the fraction and the direction argument 1 the element's steps: -2999.4 becomes
    // -2999, then the step at or above it.
    const int r = direction == Direction::Playback ? snd_mixer_selem_set_playback_dB_all(elem, dB, 1)
                                                   : snd_mixer_selem_set_capture_dB_all(elem, dB, 1);
    return r >= 0;
  }
  if (!GetRange(min, max)) return false;
  const long raw = ScalarToRaw(scalar, min, max);
  const int r = direction == Direction::Playback ? snd_mixer_selem_set_playback_volume_all(elem, raw)
                                                 : snd_mixer_selem_set_capture_volume_all(elem, raw);
  return r >= 0;
}

bool Element::GetMuted(bool& muted) const {
  // An element without a switch cannot be muted, so it reads as not muted rather than failing.
  if (!HasSwitch()) {
    muted = false;
    return true;
  }
  bool anyOn = false;
  bool anyRead = false;
  for (int c = SND_MIXER_SCHN_FRONT_LEFT; c <= SND_MIXER_SCHN_LAST; ++c) {
    const auto channel = static_cast<snd_mixer_selem_channel_id_t>(c);
    if (!HasChannel(channel)) continue;
    int on = 0;
    const int r = direction == Direction::Playback ? snd_mixer_selem_get_playback_switch(elem, channel, &on)
                                                   : snd_mixer_selem_get_capture_switch(elem, channel, &on);
    if (r < 0) continue;
    anyRead = true;
    if (on) anyOn = true;
  }
  if (!anyRead) return false;
  // Switch on means sound passes, so the element is muted only when no readable channel is on; one
  // channel on is enough to read as unmuted.
  muted = !anyOn;
  return true;
}

bool Element::SetMuted(bool muted) {
  // Unlike GetMuted, a missing switch is a failure here, since the request cannot be carried out.
  if (!HasSwitch()) return false;
  const int on = muted ? 0 : 1;
  const int r = direction == Direction::Playback ? snd_mixer_selem_set_playback_switch_all(elem, on)
                                                 : snd_mixer_selem_set_capture_switch_all(elem, on);
  return r >= 0;
}

}  // namespace platform::alsa
