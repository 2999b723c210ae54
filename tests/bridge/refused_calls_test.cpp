// Calls that the page link refuses, each alone: an argument that cannot be
// turned into text, and a message larger than the link carries. No method
// runs for a refused call, the caller learns of it, and the link serves the
// next call as before.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "BrowserHarness.h"

using bridgetest::BrowserHarness;
using bridgetest::FixturePage;
using bridgetest::RecordingHost;
using platform::ExternalResult;
using platform::ScriptValue;

namespace {

class RefusedCalls : public bridgetest::ViewOverBrowserTest {};

// Larger than any message of the link (which also holds the call's id,
// name and the other arguments).
constexpr std::size_t kOverTheLimit = 256u * 1024u * 1024u;

int CallsOf(const RecordingHost& host, const std::string& method) {
  int n = 0;
  for (const auto& c : host.calls) n += c.method == method;
  return n;
}

// The conversion's own exception reaches the page, and saveFile never runs:
// no file is made, none is emptied. (A thrown number or string reaches the
// page as its wrapper object: the engine's interface to native functions
// carries exceptions as objects.)
TEST_F(RefusedCalls, AnArgumentWhoseConversionThrowsRunsNothing) {
  struct Case {
    const char* label;
    const char* value;   // a script expression
    const char* thrown;  // what the page caught
  };
  const Case cases[] = {
      {"toString", "({toString: function () { throw 1; }})", "1"},
      {"nested", "(function () { var a = []; for (var i = 0; i < 100000; i++) a = [a]; return a; })()", "RangeError"},
      {"symbol", "Symbol('s')", "TypeError"},
      {"toPrimitive", "({[Symbol.toPrimitive]: function () { throw thrown; }})", "the same error"},
  };
  const std::string kept = harness->Folder().Native("kept.txt");
  testsupport::WriteFile(kept, "the examinee's answers");
  const std::string fresh = harness->Folder().Native("fresh.txt");
  std::string script =
      "var kept = '" + kept + "', fresh = '" + fresh + "';\n"
      "var thrown = new Error('thrown');\n"
      "function caught(e) { return e === thrown ? 'the same error' : e instanceof RangeError ? 'RangeError' :\n"
      "  e instanceof TypeError ? 'TypeError' : e == 1 ? '1' : typeof e + ' ' + String(e); }\n"
      "function attempt(label, value) {\n"
      "  var tries = [function () { window.external.saveFile(kept, value); },\n"
      "               function () { window.external.saveFile(value, 'text'); },\n"
      "               function () { window.external.saveFile(fresh, value); }];\n"
      "  for (var i = 0; i < tries.length; i++) {\n"
      "    try { tries[i](); report('sent', label + i); } catch (e) { report('threw', label + i + ':' + caught(e)); }\n"
      "  }\n"
      "}\n";
  for (const Case& c : cases) {
    script += std::string("function try_") + c.label + "() { attempt('" + c.label + "', " + c.value + "); }\n";
  }
  ASSERT_TRUE(harness->LoadAndWait(harness->WritePage("odd.html", FixturePage(script))));
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    EXPECT_TRUE(control->CallFunction(std::string("try_") + c.label, {})) << c.label;
    for (int i = 0; i < 3; ++i) expected.push_back(c.label + std::to_string(i) + ":" + c.thrown);
  }
  EXPECT_EQ(host.Logged("threw"), expected);
  EXPECT_TRUE(host.Logged("sent").empty()) << testing::PrintToString(host.Logged("sent"));
  EXPECT_EQ(CallsOf(host, "saveFile"), 0);
  EXPECT_EQ(testsupport::ReadFile(kept), "the examinee's answers");
  EXPECT_FALSE(std::filesystem::exists(fresh));
  // The next call with plain arguments runs.
  control->ExecScript("window.external.saveFile(fresh, 'plain')");
  EXPECT_EQ(testsupport::ReadFile(fresh), "plain");
}

// A message over the link's limit, in each direction: only that one call is
// refused, the event log says so, and the link carries the next calls, also
// those of the next document. Each direction is a test of its own: making
// and converting a text of 256 MiB takes long on a loaded machine.
class RefusedLargeCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    host.handlers["loadFile"] = [](const std::vector<ScriptValue>&) {
      return ExternalResult::Value(ScriptValue::String(std::string(kOverTheLimit, 'f')));
    };
    h.Control()->SetEvents(&host);
    // The bound is only for a page that hangs.
    h.Control()->SetPageCallTimeout(120000);
    ASSERT_TRUE(h.LoadAndWait(h.WritePage("large.html", Page())));
  }

  static std::string Page() {
    return FixturePage(
        "function size(s) { report('size', s.length); }\n"
        "function attempt(label, call) {\n"
        "  try { call(); report('ran', label); } catch (e) { report('refused', label + ':' + (e instanceof Error)); }\n"
        "}\n"
        "function large() { var big = 'a'.repeat(" + std::to_string(kOverTheLimit) + ");\n"
        "  attempt('argument', function () { window.external.eventLog('big', big); }); }\n"
        "function answer() { attempt('answer', function () { window.external.loadFile('big.txt'); }); }");
  }

  BrowserHarness h;
  RecordingHost host;
};

// A host call over the limit, each case a test of its own: its argument (a
// script exception, no call) or its answer (the method ran, the page gets a
// script exception instead of the answer). The next call runs.
struct HostCallCase {
  const char* name;
  const char* function;  // of the page
  const char* refused;   // what the page reports
  const char* method;    // named in the viewer's error
};
void PrintTo(const HostCallCase& c, std::ostream* out) { *out << c.name; }

class RefusedLargeHostCalls : public RefusedLargeCalls, public ::testing::WithParamInterface<HostCallCase> {};

TEST_P(RefusedLargeHostCalls, OverTheLimitRefusesOnlyItsCall) {
  const HostCallCase& c = GetParam();
  EXPECT_TRUE(h.Control()->CallFunction(c.function, {}));
  EXPECT_EQ(host.Logged("refused"), std::vector<std::string>{c.refused});
  EXPECT_TRUE(host.Logged("big").empty());
  ASSERT_EQ(host.errors.size(), 1u);
  EXPECT_NE(host.errors[0].find(c.method), std::string::npos) << host.errors[0];
  EXPECT_TRUE(h.Control()->CallFunction("size", {"abc"}));
  EXPECT_EQ(host.Logged("size"), std::vector<std::string>{"3"});
  EXPECT_TRUE(host.Logged("ran").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Directions, RefusedLargeHostCalls,
    ::testing::Values(HostCallCase{"Argument", "large", "argument:true", "window.external.eventLog"},
                      HostCallCase{"Answer", "answer", "answer:true", "window.external.loadFile"}),
    [](const auto& param) { return std::string(param.param.name); });

// A page call whose argument is too large fails; the next one runs, and the
// next document of the page is served as the first.
TEST_F(RefusedLargeCalls, APageCallOverTheLimitFailsAlone) {
  EXPECT_FALSE(h.Control()->CallFunction("size", {std::string(kOverTheLimit, 'c')}));
  ASSERT_EQ(host.errors.size(), 1u);
  EXPECT_TRUE(h.Control()->CallFunction("size", {"abcd"}));
  EXPECT_EQ(host.Logged("size"), std::vector<std::string>{"4"});

  ASSERT_TRUE(h.LoadAndWait(h.WritePage("again.html", Page())));
  EXPECT_TRUE(h.Control()->CallFunction("size", {"abcde"}));
  EXPECT_EQ(host.Logged("size"), (std::vector<std::string>{"4", "5"}));
}

}  // namespace
