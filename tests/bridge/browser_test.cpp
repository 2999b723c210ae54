// The browser view for real: WebKit under X, pages and window.external.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "BrowserHarness.h"
#include "ChildView.h"
#include "HostDispatch.h"
#include "HtmlCommand.h"
#include "platform/codepage.h"
#include "platform/keystate.h"
#include "platform/window.h"

using bridgetest::BrowserHarness;
using bridgetest::FixturePage;
using bridgetest::PumpUntil;
using bridgetest::RecordingHost;
using platform::ExternalResult;
using platform::ScriptValue;

namespace {

const std::string kHangul = "\xED\x95\x9C\xEA\xB8\x80";  // 한글 (UTF-8)
const std::string kHangulAnsi = "\xC7\xD1\xB1\xDB";      // 한글 (code page 949)

// The arguments reach the page as strings in the order given. The second call checks that an empty
// string and a NUL inside a string cross unchanged, and the third that no arguments gives the page
// an arguments.length of 0.
TEST(Browser, PageFunctionsGetStringArgumentsInOrder) {
  BrowserHarness h;
  RecordingHost host;
  h.Control()->SetEvents(&host);
  ASSERT_TRUE(h.LoadAndWait(h.WritePage("order.html", FixturePage(
                                "function two(a, b) { report('two', arguments.length + '|' + a + '|' + b); }\n"
                                "function none() { report('none', arguments.length); }"))));
  EXPECT_TRUE(h.Control()->CallFunction("two", {"first", kHangul}));
  // The length form of the constructor keeps the NUL byte. Built from a C string, the argument
  // would end at "x".
  EXPECT_TRUE(h.Control()->CallFunction("two", {"", std::string("x\0y", 3)}));
  EXPECT_TRUE(h.Control()->CallFunction("none", {}));
  // The second expected text is six bytes: '2', '|', '|', 'x', NUL, 'y'. The empty first argument
  // leaves nothing between the two bars.
  EXPECT_EQ(host.Logged("two"), (std::vector<std::string>{"2|first|" + kHangul, std::string("2||x\0y", 6)}));
  EXPECT_EQ(host.Logged("none"), std::vector<std::string>{"0"});
}

// CallFunction answers false in three cases: the name is absent, it names a value that is not a
// function, or the function throws.
TEST(Browser, MissingOrFailingFunctionsAnswerFalse) {
  BrowserHarness h;
  RecordingHost host;
  h.Control()->SetEvents(&host);
  ASSERT_TRUE(h.LoadAndWait(h.WritePage("fail.html", FixturePage(
                                "var notAFunction = 5;\n"
                                "function thrower() { report('ran', 'thrower'); throw new Error('boom'); }"))));
  EXPECT_FALSE(h.Control()->CallFunction("missing", {"a"}));
  EXPECT_FALSE(h.Control()->CallFunction("notAFunction", {}));
  // thrower reports before it throws, so the first "ran" entry shows that a function which ran and
  // then failed still answers false.
  EXPECT_FALSE(h.Control()->CallFunction("thrower", {}));
  // A script that throws does not stop the next one.
  h.Control()->ExecScript("throw new Error('also boom')");
  h.Control()->ExecScript("report('ran', 'after')");
  EXPECT_EQ(host.Logged("ran"), (std::vector<std::string>{"thrower", "after"}));
}

TEST(Browser, KoreanTextCrossesBothWays) {
  BrowserHarness h;
  RecordingHost host;
  host.handlers["getProgramPath"] = [](const std::vector<ScriptValue>&) {
    // The host's answer carries a NUL followed by "tail" (the length-5 constructor keeps the NUL).
    // The page must see 7 UTF-16 units: the two Hangul characters, the NUL and four letters.
    return ExternalResult::Value(ScriptValue::String(kHangul + std::string("\0tail", 5)));
  };
  h.Control()->SetEvents(&host);
  ASSERT_TRUE(h.LoadAndWait(h.WritePage("korean.html", FixturePage(
                                "function check() { var p = window.external.getProgramPath();\n"
                                "  report('length', p.length); report('same', p === '\\uD55C\\uAE00\\u0000tail');\n"
                                "  report('text', '\\uD55C\\uAE00'); }"))));
  EXPECT_TRUE(h.Control()->CallFunction("check", {}));
  EXPECT_EQ(host.Logged("length"), std::vector<std::string>{"7"});
  EXPECT_EQ(host.Logged("same"), std::vector<std::string>{"true"});
  // Text sent from the page comes back to the host as UTF-8.
  EXPECT_EQ(host.Logged("text"), std::vector<std::string>{kHangul});
}

TEST(Browser, UnpairedSurrogatesBecomeCharactersTheCodePageLacks) {
  BrowserHarness h;
  RecordingHost host;
  h.Control()->SetEvents(&host);
  // The texts hold lone high surrogates, lone low surrogates, one valid pair, and a mix of escaped
  // punctuation with a control character.
  ASSERT_TRUE(h.LoadAndWait(h.WritePage("surrogates.html", FixturePage(
                                "function send() { var texts = ['a\\uD800b', '\\uDC00end', 'x\\uDBFF',\n"
                                "  'pair \\uD83D\\uDE00 ok', 'q\"\\\\\\n\\u0001/\\uDFFF\\uD800\\uD800\\uDC00'];\n"
                                "  for (var i = 0; i < texts.length; i++) report('s', texts[i]); }"))));
  EXPECT_TRUE(h.Control()->CallFunction("send", {}));
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  std::vector<std::string> expected = {"a" + r + "b", r + "end", "x" + r, "pair \xF0\x9F\x98\x80 ok",
                                       "q\"\\\n\x01/" + r + r + "\xF0\x90\x80\x80"};
  EXPECT_EQ(host.Logged("s"), expected);
  // In the code page each is one '?', as any character it lacks.
  EXPECT_EQ(platform::Utf8ToAnsi(host.Logged("s").at(0)), "a?b");
}

TEST(Browser, NothingOfARunIsKeptForTheNext) {
  BrowserHarness h;
  // The test inspects the web context that the control's WebKit view runs in.
  WebKitWebContext* context = webkit_web_view_get_context(WEBKIT_WEB_VIEW(h.Control()->Widget()));
  // Cookies, local storage and caches live in memory only.
  EXPECT_TRUE(webkit_web_context_is_ephemeral(context));
  EXPECT_TRUE(webkit_website_data_manager_is_ephemeral(webkit_web_context_get_website_data_manager(context)));
}

TEST(Browser, PrivateFoldersOfViewersThatNoLongerRunAreRemoved) {
  // No harness is made here, so the display and GTK must be started before a control is built
  // directly.
  bridgetest::InitDisplay(false);
  testsupport::TempDir base;
  // A viewer that was killed: its process is gone, its folder stayed.
  pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ::waitpid(dead, nullptr, 0);
  std::string stale = base.Native("examora-" + std::to_string(dead) + "-abcdef");
  // The stale folder holds only ext/libexamora_webext.so and sock/s, which is what a viewer puts
  // there. Because of that, building the control removes it.
  testsupport::WriteFile(stale + "/ext/libexamora_webext.so", "x");
  testsupport::WriteFile(stale + "/sock/s", "");
  // One of a viewer that runs, one that holds more than a viewer puts there,
  // and other names are left alone.
  std::string running = base.Native("examora-" + std::to_string(::getppid()) + "-abcdef");
  // This folder has the dead id, but it holds ext/other, which is more than a viewer leaves. It
  // must be kept.
  std::string foreign = base.Native("examora-" + std::to_string(dead) + "-more");
  testsupport::WriteFile(running + "/sock/s", "");
  testsupport::WriteFile(foreign + "/ext/other", "");
  // "x" is not a process id, so this name is not one the cleanup may touch.
  testsupport::WriteFile(base.Native("examora-x/keep"), "");
  std::string own;
  {
    platform::WebKitBrowserOptions options;
    options.extensionFile = std::string(EXAMORA_STAGE_DIR) + "/libexamora_webext.so";
    options.privateBase = base.Native();
    // The checks below run right after construction, so the sweep of the private base happens
    // while the control is built.
    platform::WebKitBrowserControl control(options);
    EXPECT_FALSE(testsupport::Exists(stale));
    EXPECT_TRUE(testsupport::Exists(running + "/sock/s"));
    EXPECT_TRUE(testsupport::Exists(foreign + "/ext/other"));
    EXPECT_TRUE(testsupport::Exists(base.Native("examora-x/keep")));
    for (const auto& e : std::filesystem::directory_iterator(base.Native()))
      if (e.path().filename().string().rfind("examora-" + std::to_string(::getpid()) + "-", 0) == 0) own = e.path();
    ASSERT_FALSE(own.empty());
    // The control copies the extension file into its own folder under ext/.
    EXPECT_TRUE(testsupport::Exists(own + "/ext/libexamora_webext.so"));
  }
  // The control's own folder goes with it.
  EXPECT_FALSE(testsupport::Exists(own));
}

// A host method may run page script before it returns. The page's call then waits on the host
// while further page calls nest inside it.
TEST(Browser, HostMethodsRunPageScriptReentrantly) {
  BrowserHarness h;
  RecordingHost host;
  platform::WebKitBrowserControl* control = h.Control();
  // close runs the page's onBeforeUnload to its end before it returns; the
  // page calls back into the host from there, four levels deep.
  host.handlers["close"] = [&](const std::vector<ScriptValue>&) {
    control->ExecScript("onBeforeUnload()");
    return ExternalResult::Value({});
  };
  host.handlers["getAppPath"] = [&](const std::vector<ScriptValue>& args) {
    // Each level passes its depth as the first argument's text, and an empty argument list counts
    // as depth 0.
    int depth = std::stoi(args.empty() ? std::string("0") : args[0].text);
    // Below depth 4 the handler calls deeper(depth+1), which calls getAppPath again before this
    // call returns. The deepest report, "in 4 got depth4", is therefore logged first, and the rest
    // unwind down to "in 0 got depth0".
    if (depth < 4) control->CallFunction("deeper", {std::to_string(depth + 1)});
    return ExternalResult::Value(ScriptValue::String("depth" + std::to_string(depth)));
  };
  h.Control()->SetEvents(&host);
  ASSERT_TRUE(h.LoadAndWait(h.WritePage("reentry.html", FixturePage(
                                "function onBeforeUnload() { report('order', 'unload'); }\n"
                                "function deeper(d) { report('order', 'in ' + d + ' got ' +\n"
                                "  window.external.getAppPath(d)); }\n"
                                "function start() { report('order', 'before close'); window.external.close();\n"
                                "  report('order', 'after close'); deeper(0); }"))));
  EXPECT_TRUE(control->CallFunction("start", {}));
  // "unload" comes between "before close" and "after close", so the page code run from close
  // finished before window.external.close() returned to the page.
  EXPECT_EQ(host.Logged("order"),
            (std::vector<std::string>{"before close", "unload", "after close", "in 4 got depth4", "in 3 got depth3",
                                      "in 2 got depth2", "in 1 got depth1", "in 0 got depth0"}));
}

TEST(Browser, WindowExternalIsFixedAndComplete) {
  BrowserHarness h;
  RecordingHost host;
  h.Control()->SetEvents(&host);
  // The probe tries four changes: assigning window.external, deleting it, replacing a member and
  // adding a member. Each try swallows any error, so the reports show only what took effect.
  ASSERT_TRUE(h.LoadAndWait(h.WritePage("fixed.html", FixturePage(
                                "function probe() { var e = window.external;\n"
                                "  try { window.external = null; } catch (x) {}\n"
                                "  try { delete window.external; } catch (x) {}\n"
                                "  try { e.eventLog = function () {}; } catch (x) {}\n"
                                "  try { e.extra = 1; } catch (x) {}\n"
                                "  report('same', window.external === e);\n"
                                "  report('frozen', Object.isFrozen(e) + ' ' + ('extra' in e));\n"
                                "  report('names', Object.keys(e).join(','));\n"
                                "  try { e.getPicturePath(); } catch (x) { report('unknown', x.name); } }"))));
  EXPECT_TRUE(h.Control()->CallFunction("probe", {}));
  EXPECT_EQ(host.Logged("same"), std::vector<std::string>{"true"});
  EXPECT_EQ(host.Logged("frozen"), std::vector<std::string>{"true false"});
  std::string names;
  // This builds the host's method names joined by commas, the same form as
  // Object.keys(e).join(','). The page must list exactly these names, in the same order.
  for (const auto& m : HostMethods()) names += (names.empty() ? "" : ",") + std::string(m.name);
  EXPECT_EQ(host.Logged("names"), std::vector<std::string>{names});
  // getPicturePath is not on the object, so calling undefined throws a TypeError.
  EXPECT_EQ(host.Logged("unknown"), std::vector<std::string>{"TypeError"});
}

TEST(Browser, PagesOutsideTheProgramFolderGetNoWindowExternal) {
  BrowserHarness h;
  RecordingHost host;
  h.Control()->SetEvents(&host);
  testsupport::TempDir elsewhere;
  // The title becomes "undefined" when window.external is missing and also when it lacks eventLog.
  // Either way no bridge is reachable from a file outside the program folder.
  testsupport::WriteFile(elsewhere.Native("foreign.html"),
                         "<html><head><script>document.title = typeof (window.external && "
                         "window.external.eventLog);</script></head><body></body></html>");
  gchar* uri = g_filename_to_uri(elsewhere.Native("foreign.html").c_str(), nullptr, nullptr);
  std::string foreign = uri;
  g_free(uri);
  auto title = [&] {
    const gchar* t = webkit_web_view_get_title(WEBKIT_WEB_VIEW(h.Control()->Widget()));
    return std::string(t ? t : "");
  };
  ASSERT_TRUE(h.LoadAndWait(foreign));
  // The page script sets the title, so the test waits until it appears after the load.
  EXPECT_TRUE(PumpUntil([&] { return !title().empty(); }));
  EXPECT_EQ(title(), "undefined");
  // The foreign page must not have reached the host even once.
  EXPECT_TRUE(host.calls.empty());
  // The program folder's own page has it.
  ASSERT_TRUE(h.LoadAndWait(h.WritePage("own.html",
                                        "<html><head><script>document.title = typeof window.external.eventLog;"
                                        "</script></head><body></body></html>")));
  EXPECT_TRUE(PumpUntil([&] { return title() == "function"; })) << title();
}

TEST(Browser, ResourcePagesLoadWithTheirScripts) {
  BrowserHarness h;
  RecordingHost host;
  h.Control()->SetEvents(&host);
  // The same checks run on both resource pages, 20000 and 20005.
  for (int id : {20000, 20005}) {
    h.Control()->LoadFromResource(id);
    ASSERT_TRUE(h.WaitForPage(platform::ResourceUrl(id))) << id;
    EXPECT_TRUE(h.Control()->CallFunction("onConnect", {"127.0.0.1"})) << id;
    EXPECT_TRUE(h.Control()->CallFunction("onBeforeUnload", {})) << id;
    // This counts the page's script elements whose src uses the res: scheme and logs the count
    // through the host.
    h.Control()->ExecScript(
        "window.external.eventLog('scripts', String(document.querySelectorAll('script[src^=\"res:\"]').length))");
  }
  // The main page defines every function the viewer calls; the question page
  // those it is called with.
  h.Control()->LoadFromResource(20000);
  ASSERT_TRUE(h.WaitForPage(platform::ResourceUrl(20000)));
  for (const char* name : {"onConnect", "onConnectError", "onDisconnect", "onPacketReceived", "onPkgDownload",
                           "onPkgDownloadError", "onFileDownload", "onFileDownloadError", "onRemovableDiskAdded",
                           "onBeforeUnload", "onPlaySoundEnd", "onPlaySoundError"})
    EXPECT_TRUE(h.Control()->CallFunction(name, {"x"})) << name;
  // Each page loads its two scripts from the program's resources.
  EXPECT_EQ(host.Logged("scripts"), (std::vector<std::string>{"2", "2"}));
}

TEST(Browser, AHungPageIsGivenUpOn) {
  BrowserHarness h;
  RecordingHost host;
  h.Control()->SetEvents(&host);
  ASSERT_TRUE(h.LoadAndWait(h.WritePage("hang.html", FixturePage("function spin() { for (;;) {} }"))));
  // The bound is set only after the load, so loading the page is not cut short. The bound is
  // passed as 300.
  h.Control()->SetPageCallTimeout(300);
  EXPECT_FALSE(h.Control()->CallFunction("spin", {}));
  EXPECT_FALSE(h.Control()->LastPageCallCompleted());
  // Giving up on a page call is reported to the host as a browser error.
  EXPECT_FALSE(host.errors.empty());
}

// The view over the real browser.
class ViewOverBrowser : public bridgetest::ViewOverBrowserTest {};

TEST_F(ViewOverBrowser, PageCallsBeforeAndAfterTheFirstDocument) {
  // Before any document is loaded, ExecScript gives 0 and a page function call gives FALSE.
  EXPECT_EQ(view->ExecScript("1"), 0);
  EXPECT_EQ(view->CallScriptFunction("anything", {}), FALSE);
  // Answering eventLog in the recording host keeps the call from going on to the view's host. The
  // call is still recorded for Logged.
  host.handlers["eventLog"] = [](const std::vector<ScriptValue>&) { return ExternalResult::Value({}); };
  ASSERT_TRUE(harness->LoadAndWait(harness->WritePage("doc.html", FixturePage(
                                       "function echo(a, b) { report('echo', a + '|' + b); }"))));
  // With a document loaded, ExecScript gives 1 even for a script that throws.
  EXPECT_EQ(view->ExecScript("throw new Error('x')"), 1);
  // The view takes code page 949 text. The page gets it converted, so it logs back the UTF-8
  // kHangul.
  EXPECT_EQ(view->CallScriptFunction("echo", {kHangulAnsi, "2"}), TRUE);
  EXPECT_EQ(view->CallScriptFunction("nothing", {}), FALSE);
  EXPECT_EQ(host.Logged("echo"), std::vector<std::string>{kHangul + "|2"});
}

TEST_F(ViewOverBrowser, TheDispatchRefusesBadCallsAsScriptExceptions) {
  host.handlers["eventLog"] = [](const std::vector<ScriptValue>&) { return ExternalResult::Value({}); };
  ASSERT_TRUE(harness->LoadAndWait(harness->WritePage("bad.html", FixturePage(
                                       "function probe() { var e = window.external;\n"
                                       "  try { e.isConnected(1); report('r', 'ran'); } catch (x) { report('r', 'refused'); }\n"
                                       "  try { e.connect(); report('r', 'ran'); } catch (x) { report('r', 'refused'); }\n"
                                       "  report('r', e.isConnected()); }"))));
  EXPECT_TRUE(view->CallScriptFunction("probe", {}));
  EXPECT_EQ(host.Logged("r"), (std::vector<std::string>{"refused", "refused", "false"}));
}

TEST_F(ViewOverBrowser, QueuedCommandsFromAnotherThreadRunOnePerMessageInOrder) {
  host.handlers["eventLog"] = [](const std::vector<ScriptValue>&) { return ExternalResult::Value({}); };
  ASSERT_TRUE(harness->LoadAndWait(harness->WritePage("queue.html", FixturePage(
                                       "function onPacketReceived(p) { report('got', p); }\n"
                                       "function onDisconnect() { report('got', 'disconnect'); }"))));
  HWND hwnd = view->GetSafeHwnd();
  CChildView* target = view.get();
  // The commands are pushed from a thread other than the main loop's, each against the view's
  // window handle.
  std::thread network([&] {
    g_commandQueue.Push(new CJavascriptCommand(target, "onPacketReceived", {"{\"n\":1}"}), hwnd);
    g_commandQueue.Push(new CJavascriptCommand(target, "onPacketReceived", {kHangulAnsi}), hwnd);
    // The third command carries a script text instead of a function name with arguments.
    g_commandQueue.Push(new CJavascriptCommand(target, std::string("onDisconnect()")), hwnd);
  });
  network.join();
  // The commands run only while the main loop is served, so the test pumps until all three have
  // reported.
  ASSERT_TRUE(PumpUntil([&] { return host.Logged("got").size() == 3; }));
  EXPECT_EQ(host.Logged("got"), (std::vector<std::string>{"{\"n\":1}", kHangul, "disconnect"}));
}

TEST_F(ViewOverBrowser, NavigationStaysInTheViewersPages) {
  std::string first = harness->WritePage("first.html", FixturePage(""));
  std::string second = harness->WritePage("second.html", FixturePage(""));
  ASSERT_TRUE(harness->LoadAndWait(first));
  // Each address is outside the viewer's pages. Navigation to it must be recorded as cancelled,
  // and the view must stay on the first page.
  for (const char* target : {"http://127.0.0.1/x", "https://127.0.0.1/", "mailto:proctor@example.test"}) {
    std::size_t before = host.navigations.size();
    EXPECT_EQ(view->ExecScript(std::string("location.href = '") + target + "'"), 1);
    // The navigation event comes asynchronously. The bound of 5 seconds keeps a refused address
    // from hanging the run.
    ASSERT_TRUE(PumpUntil([&] { return host.navigations.size() > before; }, std::chrono::seconds(5)))
        << target << " " << harness->CurrentUri() << " " << host.navigations.size() << " errors "
        << (host.errors.empty() ? "" : host.errors[0]);
    EXPECT_EQ(host.navigations.back(), std::make_pair(std::string(target), true));
    EXPECT_EQ(harness->CurrentUri(), first);
  }
  // With Backspace down even the program's own pages are refused.
  platform::KeyStateDown(platform::VK_BACK);
  std::size_t before = host.navigations.size();
  EXPECT_EQ(view->ExecScript("location.href = '" + second + "'"), 1);
  ASSERT_TRUE(PumpUntil([&] { return host.navigations.size() > before; }, std::chrono::seconds(5)))
      << harness->CurrentUri() << " " << host.navigations.size() << " " << host.errors.size();
  EXPECT_EQ(host.navigations.back(), std::make_pair(second, true));
  platform::KeyStateUp(platform::VK_BACK);
  // Without it they pass.
  view->ExecScript("location.href = '" + second + "'");
  EXPECT_TRUE(harness->WaitForPage(second));
  // Resource pages also pass once Backspace is up.
  view->ExecScript("location.href = '" + platform::ResourceUrl(20005) + "'");
  EXPECT_TRUE(harness->WaitForPage(platform::ResourceUrl(20005)));
}

TEST_F(ViewOverBrowser, APageSwitchKeepsTheHost) {
  host.handlers["eventLog"] = [](const std::vector<ScriptValue>&) { return ExternalResult::Value({}); };
  // Before OnInitialUpdate the control's widget still accepts drops.
  ASSERT_NE(gtk_drag_dest_get_target_list(control->Widget()), nullptr);
  // OnInitialUpdate removes the drop target and loads resource page 20000.
  view->OnInitialUpdate();
  // Files dropped on the view find no drop target.
  EXPECT_EQ(gtk_drag_dest_get_target_list(control->Widget()), nullptr);
  ASSERT_TRUE(harness->WaitForPage(platform::ResourceUrl(20000)));
  // The view calls onConnect on each resource page. isConnected still answers false on the page
  // loaded afterwards, both times.
  EXPECT_EQ(view->CallScriptFunction("onConnect", {"10.0.0.1"}), TRUE);
  std::string page = harness->WritePage("switch.html", FixturePage("function hello() { report('hello', "
                                                                   "window.external.isConnected()); }"));
  ASSERT_TRUE(harness->LoadAndWait(page));
  EXPECT_EQ(view->CallScriptFunction("hello", {}), TRUE);
  control->LoadFromResource(20005);
  ASSERT_TRUE(harness->WaitForPage(platform::ResourceUrl(20005)));
  EXPECT_EQ(view->CallScriptFunction("onConnect", {"10.0.0.1"}), TRUE);
  ASSERT_TRUE(harness->LoadAndWait(page));
  EXPECT_EQ(view->CallScriptFunction("hello", {}), TRUE);
  // One "false" for each load of switch.html, after each resource page.
  EXPECT_EQ(host.Logged("hello"), (std::vector<std::string>{"false", "false"}));
  // The resource pages reached the same host too.
  EXPECT_FALSE(host.Logged("App Event").empty());
}

}  // namespace
