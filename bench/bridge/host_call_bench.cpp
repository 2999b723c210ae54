// Round trips between page script and the viewer through window.external, in
// a real WebKit view (a private Xvfb when no display is set). Reported as
// calls per second (items_per_second).
#include <benchmark/benchmark.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "platform/webkit_browser.h"

namespace {

struct Host : platform::IBrowserEvents {
  long calls = 0;
  std::vector<std::string> ExternalMethods() const override { return {"getAppPath"}; }
  platform::ExternalResult OnExternalCall(const std::string&, const std::vector<platform::ScriptValue>& args) override {
    ++calls;
    return platform::ExternalResult::Value(platform::ScriptValue::String(args.empty() ? "" : args[0].text));
  }
  bool OnBeforeNavigate(const std::string&) override { return false; }
  bool OnShowContextMenu(int) override { return false; }
  bool OnTranslateAccelerator(UINT, UINT) override { return false; }
};

struct Fixture {
  pid_t xvfb = 0;
  std::string folder;
  std::unique_ptr<platform::WebKitBrowserControl> control;
  GtkWidget* window = nullptr;
  Host host;

  Fixture() {
    if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) StartXvfb();
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    setenv("NO_AT_BRIDGE", "1", 0);
    gtk_init(nullptr, nullptr);
    char pattern[] = "/tmp/examora-bench-XXXXXX";
    folder = mkdtemp(pattern);
    g_mkdir((folder + "/html").c_str(), 0700);
    std::ofstream(folder + "/html/bench.html")
        << "<html><head><script>\n"
           "function noop(a) {}\n"
           "function burst(n) { n = +n; var e = window.external; for (var i = 0; i < n; i++) e.getAppPath('x'); }\n"
           "</script></head><body></body></html>";
    platform::WebKitBrowserOptions options;
    options.programFolder = folder;
    options.extensionFile = std::string(EXAMORA_STAGE_DIR) + "/libexamora_webext.so";
    control = std::make_unique<platform::WebKitBrowserControl>(options);
    control->SetEvents(&host);
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(window), control->Widget());
    gtk_widget_show_all(window);
    control->Navigate("file://" + folder + "/html/bench.html");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline &&
           (webkit_web_view_is_loading(WEBKIT_WEB_VIEW(control->Widget())) || !control->HasDocument()))
      g_main_context_iteration(nullptr, TRUE);
  }

  ~Fixture() {
    gtk_widget_destroy(window);
    control.reset();
    g_unlink((folder + "/html/bench.html").c_str());
    g_rmdir((folder + "/html").c_str());
    g_rmdir(folder.c_str());
    if (xvfb > 0) {
      kill(xvfb, SIGTERM);
      waitpid(xvfb, nullptr, 0);
    }
  }

  void StartXvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    xvfb = fork();
    if (xvfb == 0) {
      close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    setenv("DISPLAY", (":" + number).c_str(), 1);
  }
};

Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

// Page script -> window.external -> viewer -> back to the page.
void BM_HostCallFromPage(benchmark::State& state) {
  Fixture& f = TheFixture();
  const long burst = 1000;
  for (auto _ : state) {
    if (!f.control->CallFunction("burst", {std::to_string(burst)})) state.SkipWithError("page call failed");
  }
  state.SetItemsProcessed(state.iterations() * burst);
}
BENCHMARK(BM_HostCallFromPage)->Unit(benchmark::kMillisecond)->UseRealTime();

// Viewer -> page function -> back to the viewer (CallScriptFunction).
void BM_PageFunctionCall(benchmark::State& state) {
  Fixture& f = TheFixture();
  for (auto _ : state) {
    if (!f.control->CallFunction("noop", {"argument"})) state.SkipWithError("page call failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PageFunctionCall)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
