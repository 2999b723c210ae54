/*
 * Tests the message box front end against a recording fake, so no real dialog is drawn. ButtonsOf
 * is checked type by type for its buttons, default answer and close answer. On the UI thread
 * MessageBox records the box and returns the queued answer, or the default button's id when none
 * is queued. From another thread it returns IDOK at once, and the box is recorded only when the UI
 * thread serves its GLib main context. SetUiThread hands the UI role to the calling thread, whose
 * thread-default context then receives the boxes.
 */
#include <glib.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fake_msgbox.h"
#include "platform/msgbox.h"

namespace {

using namespace platform;
using platform::fake::RecordingMessageBox;

// Serves the UI thread's default main context until the condition holds
// (bounded).
template <typename Condition>
bool ServeUntil(Condition condition) {
  // A ten-second deadline turns a box that never arrives into a failure instead of a hang.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // With FALSE the iteration does not block, so the condition is checked again after each pass;
    // the yield lets the posting threads run in between.
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::yield();
  }
  return true;
}

void DrainDefaultContext() {
  // The iteration returns TRUE while it dispatched something, so this loop ends only when nothing
  // is pending, and boxes left from an earlier test cannot reach this test's recorder.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

TEST(MessageBoxButtons, FollowTheBoxType) {
  struct Case {
    UINT type;
    std::vector<int> ids;
    int defaultId;
    int closeId;
  };
  // A closeId of 0 marks types with no close answer, Yes/No and Abort/Retry/Ignore. MB_DEFBUTTON2
  // picks the second listed id, e.g. IDTRYAGAIN for Cancel/Try Again/Continue.
  const Case cases[] = {
      {MB_OK, {IDOK}, IDOK, IDOK},
      {MB_OK | MB_ICONERROR, {IDOK}, IDOK, IDOK},
      {MB_OKCANCEL | MB_DEFBUTTON2, {IDOK, IDCANCEL}, IDCANCEL, IDCANCEL},
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, {IDABORT, IDRETRY, IDIGNORE}, IDIGNORE, 0},
      {MB_YESNOCANCEL, {IDYES, IDNO, IDCANCEL}, IDYES, IDCANCEL},
      {MB_YESNO | MB_ICONQUESTION, {IDYES, IDNO}, IDYES, 0},
      {MB_YESNO | MB_DEFBUTTON2, {IDYES, IDNO}, IDNO, 0},
      {MB_YESNO | MB_DEFBUTTON3, {IDYES, IDNO}, IDYES, 0},  // no third button: the first
      {MB_RETRYCANCEL, {IDRETRY, IDCANCEL}, IDRETRY, IDCANCEL},
      {MB_CANCELTRYCONTINUE | MB_DEFBUTTON2, {IDCANCEL, IDTRYAGAIN, IDCONTINUE}, IDTRYAGAIN, IDCANCEL},
      {0x7, {IDOK}, IDOK, IDOK},  // unknown types show OK
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const MessageBoxButtons b = ButtonsOf(c.type);
    // Only the first count entries of ids are meaningful.
    EXPECT_EQ(std::vector<int>(b.ids, b.ids + b.count), c.ids);
    EXPECT_EQ(b.defaultId, c.defaultId);
    EXPECT_EQ(b.closeId, c.closeId);
  }
}

TEST(MessageBox, OnTheUiThreadIsModalAndAnswersWithTheButton) {
  ASSERT_TRUE(IsUiThread());
  RecordingMessageBox boxes;
  // The queued IDNO answers only the first box; the second falls back to its default button.
  boxes.QueueAnswer(IDNO);
  const std::string text = "\xC1\xBE\xB7\xE1\xC7\xCF\xBD\xC3\xB0\xDA\xBD\xC0\xB4\xCF\xB1\xEE?";  // CP949
  EXPECT_EQ(MessageBox(nullptr, text, "Examora", MB_YESNO | MB_ICONQUESTION), IDNO);
  // Without a queued answer the default button answers.
  EXPECT_EQ(MessageBox(nullptr, "second", "Examora", MB_YESNO | MB_DEFBUTTON2), IDNO);
  EXPECT_EQ(MessageBox(nullptr, "third", "", MB_OK), IDOK);

  const auto recorded = boxes.Boxes();
  ASSERT_EQ(recorded.size(), 3U);
  EXPECT_EQ(recorded[0].text, text);
  EXPECT_EQ(recorded[0].caption, "Examora");
  EXPECT_EQ(recorded[0].type, MB_YESNO | MB_ICONQUESTION);
  // The box is shown on the calling thread because that thread is the UI thread.
  EXPECT_EQ(recorded[0].thread, std::this_thread::get_id());
  EXPECT_EQ(recorded[2].caption, "");
}

TEST(MessageBox, FromAnotherThreadReturnsAtOnceAndShowsOnTheUiThread) {
  DrainDefaultContext();
  RecordingMessageBox boxes;
  boxes.QueueAnswer(IDNO);
  // The UI thread serves nothing while the worker asks: a worker that waited
  // for it would never return.
  auto worker = std::async(std::launch::async, [] {
    EXPECT_FALSE(IsUiThread());
    return MessageBox(nullptr, "\xB7\xCE\xB1\xD7 \xC6\xC4\xC0\xCF \xBF\xC0\xB7\xF9", "caption",
                      MB_YESNO | MB_ICONERROR);
  });
  ASSERT_EQ(worker.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // IDOK comes back although IDNO is queued and the type is Yes/No: the worker's answer does not
  // come from the box.
  EXPECT_EQ(worker.get(), IDOK);
  EXPECT_EQ(boxes.Count(), 0U);  // nothing shown off the UI thread

  // The box is recorded only once this thread iterates the default context.
  ASSERT_TRUE(ServeUntil([&] { return boxes.Count() == 1; }));
  const auto recorded = boxes.Boxes();
  EXPECT_EQ(recorded[0].thread, std::this_thread::get_id());
  EXPECT_EQ(recorded[0].text, "\xB7\xCE\xB1\xD7 \xC6\xC4\xC0\xCF \xBF\xC0\xB7\xF9");
  EXPECT_EQ(recorded[0].caption, "caption");
  EXPECT_EQ(recorded[0].type, MB_YESNO | MB_ICONERROR);
}

TEST(MessageBox, BoxesFromManyThreadsAllReachTheUiThreadInOrderPerThread) {
  DrainDefaultContext();
  RecordingMessageBox boxes;
  constexpr int kThreads = 4;
  constexpr int kBoxes = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kBoxes; ++i) {
        EXPECT_EQ(MessageBox(nullptr, std::to_string(t) + ":" + std::to_string(i), "c", MB_OK), IDOK);
      }
    });
  }
  // The UI thread serves meanwhile, as a running message loop does.
  ASSERT_TRUE(ServeUntil([&] { return boxes.Count() == kThreads * kBoxes; }));
  for (auto& thread : threads) thread.join();
  // next[t] counts the boxes seen so far from thread t; each thread's texts must run t:0 to t:24
  // in order, while different threads may interleave.
  int next[kThreads] = {};
  for (const auto& box : boxes.Boxes()) {
    EXPECT_EQ(box.thread, std::this_thread::get_id());
    const int t = std::stoi(box.text.substr(0, box.text.find(':')));
    EXPECT_EQ(box.text, std::to_string(t) + ":" + std::to_string(next[t]++));
  }
}

TEST(MessageBox, AnotherThreadCanBeMadeTheUiThread) {
  DrainDefaultContext();
  RecordingMessageBox boxes;
  GMainContext* context = g_main_context_new();
  std::promise<void> marked;
  std::promise<void> done;
  std::thread ui([&] {
    g_main_context_push_thread_default(context);
    SetUiThread();
    // The promise is set only after SetUiThread, so the check below already sees the switch.
    marked.set_value();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (boxes.Count() == 0 && std::chrono::steady_clock::now() < end) g_main_context_iteration(context, FALSE);
    g_main_context_pop_thread_default(context);
    done.set_value();
  });
  marked.get_future().wait();
  EXPECT_FALSE(IsUiThread());
  // IDOK, not the IDNO that MB_DEFBUTTON2 would pick, since this thread is no longer the UI
  // thread.
  EXPECT_EQ(MessageBox(nullptr, "from the main thread", "c", MB_YESNO | MB_DEFBUTTON2), IDOK);
  done.get_future().wait();
  const std::thread::id uiId = ui.get_id();
  ui.join();
  ASSERT_EQ(boxes.Count(), 1U);
  EXPECT_EQ(boxes.Boxes()[0].thread, uiId);

  // Back to the main thread and the global default context.
  const std::thread::id mainId = std::this_thread::get_id();
  // The thread running the tests becomes the UI thread again.
  SetUiThread();
  EXPECT_TRUE(IsUiThread());
  EXPECT_EQ(MessageBox(nullptr, "again", "c", MB_OK), IDOK);
  EXPECT_EQ(boxes.Boxes().back().thread, mainId);
  // Released only after the UI thread popped the context and was joined.
  g_main_context_unref(context);
}

}  // namespace
