// The ALSA mixer of the default control device, shared by the two audio
// layers: opens it, finds simple elements by name and reads and sets their
// volume and switch as a scalar from 0.0 to 1.0. Where the element tells its
// decibel range, the scalar follows the perceptual curve of ALSA's own mixer
// ("mapped volume"): linear in decibels over a range of 24 dB or less, else
// 10^((dB - max) / 60) scaled so that the range's bottom is 0; an element
// without decibel information maps linearly onto its raw range.
#pragma once

#include <alsa/asoundlib.h>

#include <memory>
#include <optional>

namespace platform::alsa {

// The control device whose elements stand for the system's audio endpoints.
inline constexpr const char* kMixerDevice = "default";
inline constexpr const char* kMasterElement = "Master";
inline constexpr const char* kCaptureElement = "Capture";
inline constexpr const char* kPcmElement = "PCM";

// scalar 0.0-1.0 to the nearest raw value of [min, max]; values outside the
// scalar range (and NaN) are held to its ends.
long ScalarToRaw(double scalar, long min, long max);

// Drops ALSA's messages for the whole process instead of printing them on
// standard error (without a sound card, several for every call); called
// before the first ALSA call.
void SilenceAlsaMessages();
// A raw value to its place in [min, max] as 0.0-1.0; an empty range gives 0.
double RawToScalar(long raw, long min, long max);

// Decibels in hundredths, as ALSA gives them. The scalar of a level in the
// range [minDb, maxDb], held to 0.0-1.0; an empty range gives 0.
double DbToScalar(long dB, long minDb, long maxDb);
// The level of a scalar (held to 0.0-1.0), unrounded; 0.0 on a range whose
// bottom is silence gives that bottom.
double ScalarToDb(double scalar, long minDb, long maxDb);

class Mixer {
 public:
  // Opens and loads the default control device's mixer; null when there is
  // none (no sound card, no such device).
  static std::shared_ptr<Mixer> Open();
  ~Mixer();
  Mixer(const Mixer&) = delete;
  Mixer& operator=(const Mixer&) = delete;

  snd_mixer_elem_t* Find(const char* name) const;
  // Takes in pending changes so the values read next are current.
  void Refresh();

 private:
  explicit Mixer(snd_mixer_t* handle) : handle(handle) {}
  snd_mixer_t* handle;
};

enum class Direction { Playback, Capture };

// One simple element in one direction. It keeps its mixer open.
class Element {
 public:
  // The named element with a volume in that direction; none without one.
  static std::optional<Element> Find(const std::shared_ptr<Mixer>& mixer, const char* name,
                                     Direction direction);

  bool HasSwitch() const;
  // The highest volume of the element's channels.
  bool GetScalar(double& scalar) const;
  // Sets every channel.
  bool SetScalar(double scalar);
  // Muted when no channel's switch is on; an element without switch is never
  // muted.
  bool GetMuted(bool& muted) const;
  bool SetMuted(bool muted);
  void Refresh() { mixer->Refresh(); }

 private:
  Element(std::shared_ptr<Mixer> mixer, snd_mixer_elem_t* elem, Direction direction)
      : mixer(std::move(mixer)), elem(elem), direction(direction) {}
  bool HasChannel(snd_mixer_selem_channel_id_t channel) const;
  // The raw volume range of the element in its direction.
  bool GetRange(long& min, long& max) const;
  // The element's decibel range; false when it has none (or an empty one).
  bool GetDbRange(long& min, long& max) const;

  std::shared_ptr<Mixer> mixer;
  snd_mixer_elem_t* elem;
  Direction direction;
};

}  // namespace platform::alsa
