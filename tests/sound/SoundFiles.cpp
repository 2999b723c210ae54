/*
 * Makes the tests' sound files and a window that records the media layer's notifications. MakeTone
 * runs a GStreamer pipeline from a 440 Hz test tone through an MP3 encoder into a file, blocking
 * until the stream ends or fails. NotifyWindow makes or borrows a window of the calling thread
 * whose procedure records each MM_MCINOTIFY and hands every message on. WaitFor and ServeFor serve
 * that thread's messages.
 */
#include "SoundFiles.h"

#include <gst/gst.h>

#include <stdexcept>
#include <thread>

#include "platform/mci.h"
#include "platform/window.h"

namespace soundtest {

void MakeTone(const std::string& nativePath, int milliseconds) {
  gst_init(nullptr, nullptr);
  // 441 samples a buffer at 44.1 kHz: one buffer every 10 ms.
  const std::string description = "audiotestsrc num-buffers=" + std::to_string(milliseconds / 10) +
                                  " samplesperbuffer=441 freq=440"
                                  " ! audio/x-raw,rate=44100,channels=1 ! audioconvert ! lamemp3enc"
                                  " ! filesink location=\"" + nativePath + "\"";
  GError* error = nullptr;
  // For 1000 ms the description asks for 100 buffers of 441 samples, which is 44100 samples or one
  // second; the division drops any rest below 10 ms.
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  if (!pipeline) {
    // The text is copied before the error that owns it is freed.
    const std::string message = error ? error->message : "no pipeline";
    if (error) g_error_free(error);
    throw std::runtime_error("cannot make the tone: " + message);
  }
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  // A timeout after 30 s returns null, which counts as a failure just like an error message.
  GstMessage* end = gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND,
                                               static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const bool ok = end && GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS;
  if (end) gst_message_unref(end);
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  if (!ok) throw std::runtime_error("the tone was not written: " + nativePath);
}

SoundFolder::SoundFolder() {
  MakeTone(Native("tone.mp3"), 1000);
  MakeTone(Native("소리 파일.mp3"), 1000);
  testsupport::WriteFile(Native("broken.mp3"), std::string(4096, 'x'));
}

NotifyWindow::NotifyWindow(Next next) {
  window = platform::CreateWindow(nullptr, "SoundTestNotify", "");
  owned = true;
  Install(std::move(next));
}

NotifyWindow::NotifyWindow(HWND existing, Next next) : window(existing) { Install(std::move(next)); }

void NotifyWindow::Install(Next next) {
  forward = next;
  const std::thread::id thread = std::this_thread::get_id();
  // onWindowThread is true when the notification arrives on the same thread that installed this
  // procedure.
  platform::SetWindowProc(window, [this, thread, next](HWND, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (message == platform::MM_MCINOTIFY) {
      received.push_back({wParam, lParam, std::this_thread::get_id() == thread});
    }
    return next ? next(message, wParam, lParam) : 0;
  });
}

NotifyWindow::~NotifyWindow() {
  // A borrowed window gets a procedure that no longer holds this, so its later messages no longer
  // reach this object.
  if (owned) {
    platform::DestroyWindow(window);
  } else {
    // The window lives on: its messages go straight on from now.
    platform::SetWindowProc(window, [next = forward](HWND, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
      return next ? next(message, wParam, lParam) : 0;
    });
  }
}

std::vector<WPARAM> NotifyWindow::Outcomes() const {
  std::vector<WPARAM> outcomes;
  for (const Notification& n : received) outcomes.push_back(n.outcome);
  return outcomes;
}

bool NotifyWindow::WaitFor(std::size_t count) {
  return platform::WaitServingMessages([&] { return received.size() >= count; }, std::chrono::seconds(10));
}

void ServeFor(std::chrono::milliseconds time) {
  // The condition never holds, so this always serves the whole time.
  platform::WaitServingMessages([] { return false; }, time);
}

}  // namespace soundtest
