// The media-control layer on GStreamer: one playbin per open device, its bus
// watched synchronously on the streaming threads, notifications posted to
// the callback window (so they reach it on its own thread).
#include "platform/mci.h"

#include <fcntl.h>
#include <gst/gst.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "mci_command.h"
#include "platform/fs.h"
#include "platform/settings.h"
#include "platform/window.h"

namespace platform {
namespace mci {
namespace {

// playbin's stream flags: sound only (and its own volume element), so a file
// with pictures or subtitles never opens a window.
constexpr guint kPlayFlagAudio = 0x2;
constexpr guint kPlayFlagSoftVolume = 0x10;

// The one notification request a device holds, shared with its bus handler.
struct Notification {
  enum class Waits { kNothing, kOpen, kPlay };

  std::mutex mutex;
  Waits waits = Waits::kNothing;
  HWND window = nullptr;
  UINT deviceId = 0;

  // Ends the request with the outcome when it waits for one of `ending`
  // (kNothing: any request).
  void Complete(WPARAM outcome, Waits ending = Waits::kNothing) {
    HWND target = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (waits == Waits::kNothing || (ending != Waits::kNothing && waits != ending)) return;
      waits = Waits::kNothing;
      target = window;
    }
    PostMessage(target, MM_MCINOTIFY, outcome, static_cast<LPARAM>(deviceId));
  }

  // A newer request takes the place of the waiting one, which is superseded.
  void Replace(Waits newWaits, HWND newWindow) {
    Complete(MCI_NOTIFY_SUPERSEDED);
    std::lock_guard<std::mutex> lock(mutex);
    waits = newWaits;
    window = newWindow;
  }
};

// The bus handlers find their device's notification here by a key that is
// never reused. GStreamer may still be inside a handler on a streaming thread
// when the device goes, so the handler holds no pointer of its own: it looks
// the key up under this lock and keeps the notification alive while it runs.
struct Registry {
  std::mutex mutex;
  std::map<guintptr, std::shared_ptr<Notification>> notifications;
  guintptr nextKey = 1;

  guintptr Add(std::shared_ptr<Notification> notification) {
    std::lock_guard<std::mutex> lock(mutex);
    notifications.emplace(nextKey, std::move(notification));
    return nextKey++;
  }
  void Remove(guintptr key) {
    std::lock_guard<std::mutex> lock(mutex);
    notifications.erase(key);
  }
  std::shared_ptr<Notification> Find(guintptr key) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = notifications.find(key);
    return it == notifications.end() ? nullptr : it->second;
  }
};

Registry& TheRegistry() {
  static Registry* const registry = new Registry;  // kept for streaming threads at exit
  return *registry;
}

GstBusSyncReply OnBusMessage(GstBus*, GstMessage* message, gpointer data) {
  const std::shared_ptr<Notification> found = TheRegistry().Find(GPOINTER_TO_SIZE(data));
  if (!found) return GST_BUS_DROP;
  Notification& notification = *found;
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ASYNC_DONE:
      // The first preroll completes an open; later ones follow seeks.
      notification.Complete(MCI_NOTIFY_SUCCESSFUL, Notification::Waits::kOpen);
      break;
    case GST_MESSAGE_EOS:
      notification.Complete(MCI_NOTIFY_SUCCESSFUL, Notification::Waits::kPlay);
      break;
    case GST_MESSAGE_ERROR:
      notification.Complete(MCI_NOTIFY_FAILURE);
      break;
    default:
      break;
  }
  return GST_BUS_DROP;
}

// The sound file, opened for its device: a path with a zero inside names no
// file, and only a regular file is taken. The open never waits (a FIFO would
// hold it, and the window's thread with it, until a writer came) and
// GStreamer reads the descriptor, so what plays is the file that was looked
// at. -1 when there is no file to play.
int OpenSoundFile(const std::string& ansiPath) {
  if (ansiPath.find('\0') != std::string::npos) return -1;
  const int fd = ::open(fs::ToNative(ansiPath).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

class Device {
 public:
  // file: the open sound file the device owns, or -1 for a path that names
  // none (the device then fails each request, as for a file that does not
  // decode).
  Device(GstElement* pipeline, int file, UINT id) : playbin(pipeline), fd(file) {
    notification->deviceId = id;
    GstBus* bus = gst_element_get_bus(playbin);
    gst_bus_set_sync_handler(bus, OnBusMessage, GSIZE_TO_POINTER(registryKey), nullptr);
    gst_object_unref(bus);
  }
  ~Device() {
    gst_element_set_state(playbin, GST_STATE_NULL);
    GstBus* bus = gst_element_get_bus(playbin);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(playbin);
    TheRegistry().Remove(registryKey);
    if (fd >= 0) ::close(fd);
  }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  UINT Id() const { return notification->deviceId; }

  void Open(bool notify, HWND callback) {
    if (notify) notification->Replace(Notification::Waits::kOpen, callback);
    if (fd < 0) {
      notification->Complete(MCI_NOTIFY_FAILURE);
      return;
    }
    switch (gst_element_set_state(playbin, GST_STATE_PAUSED)) {
      case GST_STATE_CHANGE_FAILURE:
        notification->Complete(MCI_NOTIFY_FAILURE);
        break;
      case GST_STATE_CHANGE_SUCCESS:
      case GST_STATE_CHANGE_NO_PREROLL:
        notification->Complete(MCI_NOTIFY_SUCCESSFUL, Notification::Waits::kOpen);
        break;
      case GST_STATE_CHANGE_ASYNC:
        break;  // ASYNC_DONE or an error completes it
    }
  }

  void Set(const Command& command) {
    // Milliseconds are the only time format taken, so there is nothing to
    // switch; the exactness of seeks is kept for "play ... from".
    if (command.setsSeekExactly) seekExactly = command.seekExactly;
  }

  void Play(const Command& command, HWND callback) {
    if (command.notify) notification->Replace(Notification::Waits::kNothing, nullptr);
    if (command.hasFrom) {
      const auto flags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH |
                                                   (seekExactly ? GST_SEEK_FLAG_ACCURATE : GST_SEEK_FLAG_KEY_UNIT));
      gst_element_seek_simple(playbin, GST_FORMAT_TIME, flags,
                              static_cast<gint64>(command.from) * GST_MSECOND);
    }
    // The request waits from after the seek, so nothing of the playback
    // before it can end it.
    if (command.notify) notification->Replace(Notification::Waits::kPlay, callback);
    if (fd < 0 || gst_element_set_state(playbin, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      notification->Complete(MCI_NOTIFY_FAILURE);
    }
  }

  void Stop() {
    notification->Complete(MCI_NOTIFY_ABORTED, Notification::Waits::kPlay);
    gst_element_set_state(playbin, GST_STATE_PAUSED);
  }

  void Close() { notification->Complete(MCI_NOTIFY_ABORTED); }

 private:
  GstElement* playbin;
  int fd;
  std::shared_ptr<Notification> notification = std::make_shared<Notification>();
  guintptr registryKey = TheRegistry().Add(notification);
  bool seekExactly = false;
};

// A playbin for the open file (-1: none, the playbin gets no source), playing
// into the configured sink; null when GStreamer or the sink cannot be had.
GstElement* MakePlaybin(int fd) {
  static const bool initialized = gst_init_check(nullptr, nullptr, nullptr);
  if (!initialized) return nullptr;
  GstElement* playbin = gst_element_factory_make("playbin", nullptr);
  if (!playbin) return nullptr;
  const std::string& sinkDescription = GetSettings().audioSink;
  if (!sinkDescription.empty()) {
    GError* error = nullptr;
    GstElement* sink = gst_parse_bin_from_description(sinkDescription.c_str(), TRUE, &error);
    if (error) g_error_free(error);
    if (!sink) {
      gst_object_unref(playbin);
      return nullptr;
    }
    g_object_set(playbin, "audio-sink", sink, nullptr);
  }
  g_object_set(playbin, "flags", kPlayFlagAudio | kPlayFlagSoftVolume, nullptr);
  if (fd >= 0) g_object_set(playbin, "uri", ("fd://" + std::to_string(fd)).c_str(), nullptr);
  return playbin;
}

class GstBackend : public Backend {
 public:
  MCIERROR SendString(std::string_view text, std::string& returned, HWND callback) override {
    Command command;
    if (const MCIERROR error = ParseCommand(text, command)) return error;
    std::lock_guard<std::mutex> lock(mutex);
    if (command.verb == Command::Verb::kOpen) {
      if (devices.count(command.device)) return MCIERR_DUPLICATE_ALIAS;
      const int fd = OpenSoundFile(command.file);
      GstElement* playbin = MakePlaybin(fd);
      if (!playbin) {
        if (fd >= 0) ::close(fd);
        return MCIERR_CANNOT_LOAD_DRIVER;
      }
      auto device = std::make_unique<Device>(playbin, fd, nextId++);
      returned = std::to_string(device->Id());
      Device& opened = *device;
      devices.emplace(command.device, std::move(device));
      opened.Open(command.notify, callback);
      return 0;
    }
    const auto it = devices.find(command.device);
    if (it == devices.end()) return MCIERR_INVALID_DEVICE_NAME;
    switch (command.verb) {
      case Command::Verb::kSet: it->second->Set(command); break;
      case Command::Verb::kPlay: it->second->Play(command, callback); break;
      case Command::Verb::kStop: it->second->Stop(); break;
      case Command::Verb::kClose:
        it->second->Close();
        devices.erase(it);
        break;
      case Command::Verb::kOpen: break;
    }
    return 0;
  }

 private:
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<Device>> devices;
  UINT nextId = 1;
};

std::atomic<Backend*> installedBackend{nullptr};

Backend& CurrentBackend() {
  Backend* backend = installedBackend.load();
  if (backend) return *backend;
  // Kept for the process's life: devices still open at exit stay open.
  static GstBackend* const gstreamer = new GstBackend;
  return *gstreamer;
}

}  // namespace

Backend* SetBackend(Backend* backend) { return installedBackend.exchange(backend); }

}  // namespace mci

MCIERROR mciSendString(std::string_view command, char* returnString, UINT returnLength, HWND callback) {
  std::string returned;
  const MCIERROR error = mci::CurrentBackend().SendString(command, returned, callback);
  if (returnString && returnLength > 0) {
    const std::size_t length = std::min<std::size_t>(returned.size(), returnLength - 1);
    std::memcpy(returnString, returned.data(), length);
    returnString[length] = '\0';
  }
  return error;
}

}  // namespace platform
