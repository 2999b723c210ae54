/*
 * Drives the platform's message layer: window procedures recorded through Recorder, messages
 * posted and sent across threads, timers, nested and GLib loops, quit handling and the window
 * tree. Most tests wait with WaitServingMessages, which dispatches messages on the test thread
 * until a predicate holds or a timeout passes, so procedures run on this thread while other
 * threads only post or send. Each test destroys its windows at the end, and destroying a parent is
 * expected to take its children with it.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/window.h"

using namespace std::chrono_literals;

namespace {

// Records every message a window receives, in order, and answers each with its wparam plus one, so
// a send of 41 must come back as 42.
struct Recorder {
  std::vector<std::pair<UINT, WPARAM>> seen;
  HWND Create(HWND parent = nullptr, const char* cls = "Test", const char* title = "") {
    // The lambda captures this, so the Recorder must outlive the window it creates.
    return platform::CreateWindow(parent, cls, title, [this](HWND, UINT m, WPARAM w, LPARAM) -> LRESULT {
      seen.emplace_back(m, w);
      return static_cast<LRESULT>(w) + 1;
    });
  }
};

TEST(WindowMessages, PostedMessagesFromManyThreadsArriveInOrderPerThread) {
  Recorder recorder;
  const HWND window = recorder.Create();
  std::vector<std::thread> threads;
  // Each of the four threads posts under its own message number, WM_USER plus t, with wparams 0 to
  // 99.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([window, t] {
      for (WPARAM i = 0; i < 100; ++i) platform::PostMessage(window, WM_USER + static_cast<UINT>(t), i, 0);
    });
  }
  // The threads only post, and the procedure runs once the test thread serves messages.
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(platform::WaitServingMessages([&] { return recorder.seen.size() == 400; }, 10s));
  WPARAM next[4] = {0, 0, 0, 0};
  // Messages from different threads may interleave, but for each thread the values must come as 0,
  // 1, 2, … in the order it posted them.
  for (const auto& [message, value] : recorder.seen) EXPECT_EQ(value, next[message - WM_USER]++);
  platform::DestroyWindow(window);
}

TEST(WindowMessages, SentFromAnotherThreadWaitsForTheAnswer) {
  Recorder recorder;
  const HWND window = recorder.Create();
  std::atomic<LRESULT> answer{-1};
  // The sender blocks inside SendMessage until the test thread serves the message, so the test
  // thread must pump here rather than join first.
  std::thread sender([&] { answer = platform::SendMessage(window, WM_USER, 41, 0); });
  ASSERT_TRUE(platform::WaitServingMessages([&] { return answer.load() != -1; }, 10s));
  sender.join();
  EXPECT_EQ(answer.load(), 42);
  // On the window's own thread the procedure is called directly.
  EXPECT_EQ(platform::SendMessage(window, WM_USER, 1, 0), 2);
  platform::DestroyWindow(window);
}

TEST(WindowMessages, DestroyedWindowFailsQuietlyAndReleasesSenders) {
  Recorder recorder;
  const HWND window = recorder.Create();
  std::atomic<bool> sent{false};
  std::atomic<LRESULT> answer{-1};
  std::thread sender([&] {
    sent = true;
    answer = platform::SendMessage(window, WM_USER, 5, 0);
  });
  while (!sent) std::this_thread::yield();
  // The wait gives the sender time to get its message queued before the destruction.
  std::this_thread::sleep_for(20ms);  // let the send be queued
  platform::PostMessage(window, WM_USER + 1, 0, 0);
  // The pending send is released by the destruction instead of waiting for ever.
  ASSERT_TRUE(platform::DestroyWindow(window));
  sender.join();
  // The queued send is either answered before the destruction (5 plus 1 gives 6) or dropped with
  // 0.
  EXPECT_TRUE(answer.load() == 0 || answer.load() == 6);
  EXPECT_FALSE(platform::IsWindow(window));
  EXPECT_FALSE(platform::PostMessage(window, WM_USER, 0, 0));
  // A send to a destroyed window returns 0 at once instead of blocking.
  EXPECT_EQ(platform::SendMessage(window, WM_USER, 0, 0), 0);
  EXPECT_FALSE(platform::DestroyWindow(window));
  // Serves anything left in the queue, such as the post made before the destruction, so the check
  // below sees whether it was delivered.
  platform::PumpMessages();
  // Nothing but WM_DESTROY reached the procedure after the destruction.
  ASSERT_FALSE(recorder.seen.empty());
  EXPECT_EQ(recorder.seen.back().first, WM_DESTROY);
}

TEST(WindowMessages, TimersRepeatAndReArmingRestartsThePeriod) {
  Recorder recorder;
  const HWND window = recorder.Create();
  auto ticks = [&] {
    int n = 0;
    // Counts WM_TIMER messages for timer id 7; the bool comparison adds 1 or 0 to n.
    for (const auto& entry : recorder.seen) n += entry.first == WM_TIMER && entry.second == 7;
    return n;
  };
  // SetTimer returns the timer id it was given.
  ASSERT_EQ(platform::SetTimer(window, 7, 10), 7u);
  ASSERT_TRUE(platform::WaitServingMessages([&] { return ticks() >= 3; }, 10s));
  EXPECT_TRUE(platform::KillTimer(window, 7));
  const int after = ticks();
  // The predicate never holds, so this just serves messages for 50 ms; no tick may arrive once the
  // timer is killed.
  platform::WaitServingMessages([] { return false; }, 50ms);
  EXPECT_EQ(ticks(), after);

  // Re-arming a long timer with the same id replaces it.
  platform::SetTimer(window, 7, 100000);
  // Replaces the 100000 ms timer; had the long one stayed, no new tick would come within the 10 s
  // wait.
  platform::SetTimer(window, 7, 10);
  EXPECT_TRUE(platform::WaitServingMessages([&] { return ticks() > after; }, 10s));
  platform::DestroyWindow(window);
}

TEST(WindowMessages, NestedLoopInsideAProcedureKeepsDispatching) {
  std::vector<int> order;
  HWND window = nullptr;
  window = platform::CreateWindow(nullptr, "Nested", "", [&](HWND, UINT m, WPARAM w, LPARAM) -> LRESULT {
    if (m != WM_USER) return 0;
    order.push_back(static_cast<int>(w));
    if (w == 1) {
      // Like a modal box: serve messages until the second one arrived.
      platform::PostMessage(window, WM_USER, 2, 0);
      // The wait is entered inside the procedure, so message 2 is dispatched from within the
      // handling of message 1.
      platform::WaitServingMessages([&] { return order.size() >= 2; }, 5s);
      order.push_back(100);
    }
    return 0;
  });
  platform::PostMessage(window, WM_USER, 1, 0);
  ASSERT_TRUE(platform::WaitServingMessages([&] { return order.size() == 3; }, 10s));
  // The 100 comes last, which shows the nested wait returned only after message 2 had been
  // handled.
  EXPECT_EQ(order, (std::vector<int>{1, 2, 100}));
  platform::DestroyWindow(window);
}

TEST(WindowMessages, RunMessageLoopEndsWithPostQuitMessage) {
  Recorder recorder;
  const HWND window = recorder.Create();
  // Both posts are queued before the quitter's message, so the loop dispatches them before the
  // quit arrives.
  platform::PostMessage(window, WM_USER, 0, 0);
  platform::PostMessage(window, WM_USER, 1, 0);
  const HWND quitter = platform::CreateWindow(nullptr, "Q", "", [](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
    if (m == WM_USER) platform::PostQuitMessage(3);
    return 0;
  });
  platform::PostMessage(quitter, WM_USER, 0, 0);
  // RunMessageLoop returns the code given to PostQuitMessage.
  EXPECT_EQ(platform::RunMessageLoop(), 3);
  EXPECT_EQ(recorder.seen.size(), 2u);
  platform::DestroyWindow(quitter);
  platform::DestroyWindow(window);
}

// A loop of its own inside a window procedure (a modal box's, here a GLib
// main loop) that says how a posted quit ends it; a guard ends it after 10 s
// should the quit not.
struct ForeignLoop {
  // Each ForeignLoop owns its GMainLoop on the default context and releases it in the destructor.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  bool guardFired = false;
  ~ForeignLoop() { g_main_loop_unref(loop); }
  void Run() {
    // The guard holds a pointer to this object, so it must be removed before the object goes; the
    // last line of Run does that unless the guard has already fired.
    const guint guard = g_timeout_add_seconds(10, [](gpointer self) -> gboolean {
      auto* me = static_cast<ForeignLoop*>(self);
      me->guardFired = true;
      g_main_loop_quit(me->loop);
      return G_SOURCE_REMOVE;
    }, this);
    // The nested loop object is handed the way to end the GLib loop; if a quit is already posted,
    // Ended() is true at once and the loop is not run.
    platform::NestedLoop nested([this] { g_main_loop_quit(loop); });
    if (!nested.Ended()) g_main_loop_run(loop);
    // A guard that fired returned G_SOURCE_REMOVE and is already gone, so it is removed only if it
    // did not fire.
    if (!guardFired) g_source_remove(guard);
  }
};

// A quit posted while boxes run inside each other ends each of them, the
// inner first, and then the message loop; a box asked for while the quit is
// posted does not run at all.
TEST(WindowMessages, AQuitEndsEveryNestedLoopAndThenTheMessageLoop) {
  std::vector<std::string> order;
  ForeignLoop outer, inner, late;
  HWND window = nullptr;
  // Message 1 opens the outer box and posts 2, message 2 opens the inner box and posts 3, and
  // message 3 posts the quit; "late" is opened only after the quit is already posted.
  window = platform::CreateWindow(nullptr, "Boxes", "", [&](HWND, UINT m, WPARAM w, LPARAM) -> LRESULT {
    if (m != WM_USER) return 0;
    if (w == 1) {
      platform::PostMessage(window, WM_USER, 2, 0);
      outer.Run();
      order.push_back("outer ended");
      late.Run();
      order.push_back("late ended");
    } else if (w == 2) {
      platform::PostMessage(window, WM_USER, 3, 0);
      inner.Run();
      order.push_back("inner ended");
    } else if (w == 3) {
      platform::PostQuitMessage(5);
      order.push_back("quit posted");
    }
    return 0;
  });
  platform::PostMessage(window, WM_USER, 1, 0);
  EXPECT_EQ(platform::RunMessageLoop(), 5);
  // The inner box ends before the outer one, and the late box returns at once without running.
  EXPECT_EQ(order, (std::vector<std::string>{"quit posted", "inner ended", "outer ended", "late ended"}));
  EXPECT_FALSE(outer.guardFired || inner.guardFired || late.guardFired);
  // Returning from RunMessageLoop consumes the posted quit.
  EXPECT_FALSE(platform::QuitPosted());
  platform::DestroyWindow(window);
}

// A posted quit is no work to serve: a nested loop that knows nothing of it
// sleeps until its own next event instead of turning round and round.
TEST(WindowMessages, APostedQuitMakesNoLoopSpin) {
  const HWND window = platform::CreateWindow(nullptr, "Idle", "");
  platform::PostQuitMessage(0);
  GMainContext* context = g_main_context_default();
  bool woken = false;
  // A single 300 ms timeout is the only thing expected to wake the blocking iterations below.
  g_timeout_add(300, [](gpointer flag) -> gboolean {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  }, &woken);
  int turns = 0;
  while (!woken && turns < 100000) {
    // Each iteration blocks until some source is ready; if the posted quit kept a source ready,
    // this would turn thousands of times within the 300 ms.
    g_main_context_iteration(context, TRUE);
    ++turns;
  }
  // Fewer than 20 turns means the context slept until the timeout instead of spinning.
  EXPECT_LT(turns, 20);
  EXPECT_TRUE(platform::QuitPosted());
  // The quit posted at the start is still pending, so the loop returns its code, 0, at once.
  EXPECT_EQ(platform::RunMessageLoop(), 0);
  platform::DestroyWindow(window);
}

TEST(WindowTree, FindWindowExAndGetWindowWalkTheChildren) {
  const HWND root = platform::CreateWindow(nullptr, "Root", "root");
  const HWND a = platform::CreateWindow(root, "Edit", "a");
  const HWND b = platform::CreateWindow(root, "Button", "b");
  const HWND c = platform::CreateWindow(root, "Edit", "c");
  // The class name is compared without case, so "edit" finds "Edit".
  EXPECT_EQ(platform::FindWindowEx(root, nullptr, "edit", nullptr), a);
  // Passing a child as the second argument starts the search after it, in creation order.
  EXPECT_EQ(platform::FindWindowEx(root, a, "Edit", nullptr), c);
  EXPECT_EQ(platform::FindWindowEx(root, nullptr, nullptr, "b"), b);
  EXPECT_EQ(platform::GetWindow(root, platform::GW_CHILD), a);
  EXPECT_EQ(platform::GetWindow(a, platform::GW_HWNDNEXT), b);
  // The last child has no next sibling.
  EXPECT_EQ(platform::GetWindow(c, platform::GW_HWNDNEXT), nullptr);
  EXPECT_EQ(platform::GetParent(b), root);
  platform::DestroyWindow(root);
  // Destroying the parent destroyed its children too.
  EXPECT_FALSE(platform::IsWindow(b));
}

TEST(WindowTree, StyleIsKeptPerWindowUnderGwlStyleOnly) {
  const HWND root = platform::CreateWindow(nullptr, "Root", "root");
  const HWND child = platform::CreateWindow(root, "Edit", "");
  EXPECT_EQ(platform::GetWindowLong(child, platform::GWL_STYLE), 0u);
  // SetWindowLong returns the previous value, which is 0 for a new window.
  EXPECT_EQ(platform::SetWindowLong(child, platform::GWL_STYLE, 0x56000000), 0u);
  EXPECT_EQ(platform::SetWindowLong(child, platform::GWL_STYLE, 0x50000000), 0x56000000u);
  EXPECT_EQ(platform::GetWindowLong(child, platform::GWL_STYLE), 0x50000000u);
  EXPECT_EQ(platform::GetWindowLong(root, platform::GWL_STYLE), 0u);
  // Any index other than GWL_STYLE is not stored: the set returns 0 and the read gives 0.
  EXPECT_EQ(platform::SetWindowLong(child, -20, 7), 0u);
  EXPECT_EQ(platform::GetWindowLong(child, -20), 0u);
  platform::DestroyWindow(root);
  // After destruction, reads give 0 and sets change nothing.
  EXPECT_EQ(platform::GetWindowLong(child, platform::GWL_STYLE), 0u);
  EXPECT_EQ(platform::SetWindowLong(child, platform::GWL_STYLE, 1), 0u);
}

}  // namespace
