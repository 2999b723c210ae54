// The exam pages on a real view: each page function that the viewer calls
// with arguments is called through CallScriptFunction, and its visible effect
// (screen, dialog, notice, packet, log line) is read back from the page.
// Screenshots of the main screens go to the test's folder (screens/).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include <gtk/gtk.h>
#include <json/json.h>

#include "BrowserHarness.h"
#include "ChildView.h"
#include "Config.h"
#include "HostDispatch.h"
#include "HtmlCommand.h"
#include "platform/codepage.h"
#include "platform/fake_msgbox.h"
#include "platform/fs.h"
#include "platform/msgbox.h"

using bridgetest::PumpUntil;
using platform::ExternalResult;
using platform::ScriptValue;
using testsupport::Q;

using testsupport::RunOutput;

namespace {

const char kNotBuilt[] = "not available in this build";

// Passes every call to the view; a host method that this build of the view
// lacks is answered here, from the program folder, so the pages can be
// exercised while the viewer grows.
class StandInHost : public platform::IBrowserEvents {
 public:
  platform::IBrowserEvents* view = nullptr;
  std::string programFolder;  // ANSI form
  std::string config;
  std::map<std::string, std::string> session;
  std::map<std::string, std::string> saved;

  ExternalResult OnExternalCall(const std::string& method, const std::vector<ScriptValue>& args) override {
    ExternalResult result = view->OnExternalCall(method, args);
    if (result.ok || result.error.find(kNotBuilt) == std::string::npos) return result;
    auto text = [&](std::size_t i) { return i < args.size() ? args[i].text : std::string(); };
    if (method == "getProgramPath") return Text(platform::AnsiToUtf8(programFolder));
    if (method == "getConfig") return Text(config);
    if (method == "loadFile") return Text(Read(text(0)));
    if (method == "getSessionData") return Text(session[text(0)]);
    if (method == "setSessionData") session[text(0)] = text(1);
    if (method == "loadData") return Text(saved[text(0) + "/" + text(1)]);
    if (method == "saveData") saved[text(0) + "/" + text(1)] = text(2);
    if (method == "saveFile") return ExternalResult::Value(ScriptValue::Boolean(true));
    if (method == "checkFile" || method == "nativeConfirm" || method == "checkHwpCtrlEnv")
      return ExternalResult::Value(ScriptValue::Boolean(false));
    if (method == "getMasterVolume") return ExternalResult::Value(ScriptValue::Number(40));
    return ExternalResult::Value(ScriptValue::Undefined());
  }
  std::vector<std::string> ExternalMethods() const override { return view->ExternalMethods(); }
  bool OnBeforeNavigate(const std::string& url) override { return view->OnBeforeNavigate(url); }
  bool OnShowContextMenu(int kind) override { return view->OnShowContextMenu(kind); }
  bool OnTranslateAccelerator(unsigned message, unsigned key) override {
    return view->OnTranslateAccelerator(message, key);
  }
  void OnLoadFailed() override { view->OnLoadFailed(); }
  void OnLoadEnded() override { view->OnLoadEnded(); }
  void OnPageProcessEnded(const std::string& reason) override { view->OnPageProcessEnded(reason); }

 private:
  static ExternalResult Text(const std::string& utf8) { return ExternalResult::Value(ScriptValue::String(utf8)); }
  static std::string Read(const std::string& utf8Path) {
    const std::string native = platform::fs::ToNative(platform::Utf8ToAnsi(utf8Path));
    return testsupport::Exists(native) ? testsupport::ReadFile(native) : std::string();
  }
};

class PagesTest : public bridgetest::ViewOverBrowserTest {
 protected:
  void SetUp() override {
    // The view makes its program folder (a temporary folder of the test) the
    // current folder after a file download; the next test, in this program
    // run, must not start in a folder that is gone.
    workingFolder = std::filesystem::current_path();
    bridgetest::ViewOverBrowserTest::SetUp();
    const std::string folder = harness->Folder().Native();
    ASSERT_EQ(testsupport::Run("cp -r " + Q(std::string(EXAMORA_STAGE_DIR) + "/html") + " " +
                  Q(std::string(EXAMORA_STAGE_DIR) + "/viewer") + " " + Q(folder)),
              0);
    CConfig* config = CConfig::GetInstance();
    config->serverAddr = "127.0.0.1";
    config->serverPort = 9;  // nothing listens: a connection attempt fails at once
    config->seatNo = 7;
    config->lang = "ko_KR";
    config->renderMethod = "image";
    config->isOffline = false;
    standIn.view = viewHost.get();
    standIn.programFolder = harness->Folder().Ansi();
    standIn.config = config->ToJson();
    host.inner = &standIn;
    // The link and the downloads stay out of these tests: the page's calls
    // are recorded, and the test plays their outcomes.
    for (const char* method : {"sendPacket", "connect", "downloadPkgFile", "downloadFile"}) {
      host.handlers[method] = [](const std::vector<ScriptValue>&) { return ExternalResult::Value({}); };
    }
  }

  void TearDown() override {
    bridgetest::ViewOverBrowserTest::TearDown();
    while (CHtmlCommand* left = g_commandQueue.Pop()) delete left;
    CConfig::GetInstance()->isOffline = false;
    std::filesystem::current_path(workingFolder);
  }
  std::filesystem::path workingFolder;

  // Loads a page (20000 main, 20005 question viewer) and waits until its
  // application has started: it has asked for the link's state.
  void Open(int id, const char* object) {
    const std::size_t before = host.calls.size();
    control->LoadFromResource(id);
    ASSERT_TRUE(PumpUntil([&] {
      for (std::size_t i = before; i < host.calls.size(); ++i) {
        if (host.calls[i].method == "isConnected") return true;
      }
      return false;
    }));
    // Its last calls answered before the page is probed.
    PumpUntil([] { return false; }, std::chrono::milliseconds(500));
    ASSERT_EQ(Probe(std::string("typeof ") + object), "object");
    ASSERT_TRUE(PumpUntil([&] { return Probe("document.body.style.visibility") == "visible"; }));
  }

  // The text form of a script expression, read back through eventLog.
  std::string Probe(const std::string& expression) {
    const std::size_t before = host.calls.size();
    view->ExecScript("window.external.eventLog('probe', String(" + expression + "))");
    for (std::size_t i = host.calls.size(); i > before; --i) {
      const auto& call = host.calls[i - 1];
      if (call.method == "eventLog" && call.args.size() == 2 && call.args[0] == "probe") return call.args[1];
    }
    return "<no answer>";
  }
  bool Visible(const std::string& id) {
    return Probe("!document.getElementById('" + id + "').hidden") == "true";
  }
  std::string Text(const std::string& id) { return Probe("document.getElementById('" + id + "').textContent"); }

  // Calls a page function with UTF-8 arguments, as the viewer does.
  void Call(const std::string& function, const std::vector<std::string>& utf8Arguments) {
    std::vector<std::string> ansi;
    for (const auto& a : utf8Arguments) ansi.push_back(platform::Utf8ToAnsi(a));
    ASSERT_EQ(view->CallScriptFunction(function, ansi), TRUE) << function;
  }

  // The arguments of the calls of a host method, in order.
  std::vector<std::vector<std::string>> Calls(const std::string& method) const {
    std::vector<std::vector<std::string>> found;
    for (const auto& call : host.calls) {
      if (call.method == method) found.push_back(call.args);
    }
    return found;
  }
  // The packets the page sent with this action.
  std::vector<std::string> Packets(const std::string& action) const {
    std::vector<std::string> found;
    for (const auto& args : Calls("sendPacket")) {
      if (!args.empty() && args[0].find("\"action\":\"" + action + "\"") != std::string::npos) {
        found.push_back(args[0]);
      }
    }
    return found;
  }

  // The main page, its link made and its examinee accepted, as before the
  // proctor starts the exam.
  void ActivatedMainPage() {
    Open(20000, "App");
    Call("onConnect", {"127.0.0.1"});
    Call("onPacketReceived", {ActivationAnswer("000")});
  }
  // A proctor's packet as the link hands it over: queued for the view, which
  // runs it from its message loop on whatever page it shows by then.
  void QueueFromTheLink(const std::string& json) {
    g_commandQueue.Push(new CJavascriptCommand(view.get(), "onPacketReceived", {json}), view->GetSafeHwnd());
  }
  // Activation as the proctor answers it, with a package key wrapped for this view.
  std::string ActivationAnswer(const std::string& resultCd) {
    const testsupport::TempDir keys;
    testsupport::WriteFile(keys.Native("public.b64"), view->getPublicKey());
    const std::string wrapped = RunOutput(
        "cd " + Q(keys.Native()) +
        " && base64 -d public.b64 | openssl pkey -pubin -inform DER -out public.pem"
        " && printf 0123456789abcdef | openssl pkeyutl -encrypt -pubin -inkey public.pem"
        " -pkeyopt rsa_padding_mode:pkcs1 | base64 -w0");
    return R"({"actionType":"response","action":"activate","resultCd":")" + resultCd +
           R"(","params":{"userInfo":{"name":"김수험","implPlanId":"PLAN9","suno":"10007","lang":"ko"},)"
           R"("rsaEncryptedAESKey":")" + wrapped + "\"}}";
  }

  void Screenshot(const std::string& name) {
    PumpUntil([] { return false; }, std::chrono::milliseconds(1000));
    std::filesystem::create_directories("screens");
    testsupport::Run("import -window root " + Q("screens/" + name + ".png"));
  }

  // A JSON text as the host carries it (through code page 949 and back).
  static Json::Value ThroughTheHost(const std::string& utf8) {
    return ParseJson(platform::AnsiToUtf8(platform::Utf8ToAnsi(utf8)));
  }
  static Json::Value ParseJson(const std::string& utf8) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(utf8);
    EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors << ": " << utf8;
    return value;
  }

  StandInHost standIn;
};

// Every character the pages keep as it stands crosses the host's code page
// and comes back the same; the others are the ones they escape.
TEST_F(PagesTest, ThePagesKeepAsTheyStandOnlyTheCharactersTheHostCarries) {
  Open(20000, "App");
  view->ExecScript("cp949Has('a'); window.external.setSessionData('kept', Array.from(cp949Table).join(''))");
  ASSERT_FALSE(Calls("setSessionData").empty());
  const std::string kept = Calls("setSessionData").back()[1];
  EXPECT_GT(kept.size(), 16000u * 3);
  EXPECT_EQ(platform::AnsiToUtf8(platform::Utf8ToAnsi(kept)), kept);
  for (const char* escaped : {"\\u00e9", "\\u00fc", "\\ud83d", "\\u0080"}) {
    SCOPED_TRACE(escaped);
    EXPECT_EQ(Probe(std::string("cp949Has('") + escaped + "')"), "false");
  }
  EXPECT_EQ(Probe("wireJson({a: 'caf\\u00e9 \\ud83d\\ude00 \\ud55c'})"), "{\"a\":\"caf\\u00e9 \\ud83d\\ude00 한\"}");
}

TEST_F(PagesTest, MainPageConnectsWithTheConfiguredAddressAndShowsItsTexts) {
  Open(20000, "App");
  EXPECT_TRUE(Visible("screenConnect"));
  EXPECT_EQ(Text("seatText"), "좌석 7번");
  EXPECT_EQ(Calls("connect"), (std::vector<std::vector<std::string>>{{"127.0.0.1"}}));
  // The address and the port tried are on screen.
  EXPECT_EQ(Text("connectStatus"), "시험감독 PC(127.0.0.1, 포트 9)에 연결하는 중입니다. 잠시 기다려 주십시오.");
  Screenshot("main-connecting");
  // Connected: the screen says what it waits for now.
  Call("onConnect", {"127.0.0.1"});
  EXPECT_EQ(Text("connectTitle"), "시험감독 PC에 연결되었습니다");
  EXPECT_EQ(Text("connectStatus"), "수험자 확인을 기다리고 있습니다.");
}

TEST_F(PagesTest, OnConnectSendsActivationWithSeatAndPublicKey) {
  Open(20000, "App");
  Call("onConnect", {"127.0.0.5"});
  const auto packets = Packets("activate");
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_NE(packets[0].find("\"seatNo\":7"), std::string::npos);
  EXPECT_NE(packets[0].find("\"pubKey\":\"" + platform::AnsiToUtf8(view->getPublicKey()) + "\""), std::string::npos);
  EXPECT_NE(packets[0].find("\"ip\":\"127.0.0.5\""), std::string::npos);
  EXPECT_EQ(Probe("document.getElementById('link').classList.contains('on')"), "true");
  EXPECT_EQ(Text("notice"), "시험감독 PC에 연결되었습니다.");
}

TEST_F(PagesTest, ActivationAnsweredShowsTheExamineeAndKeepsTheSession) {
  ActivatedMainPage();
  EXPECT_TRUE(Visible("screenIdentify"));
  EXPECT_EQ(Text("idName"), "김수험");
  EXPECT_EQ(Text("idSuno"), "10007");
  const auto logPaths = Calls("setLogPath");
  ASSERT_EQ(logPaths.size(), 1u);
  EXPECT_EQ(logPaths[0][0], platform::AnsiToUtf8(harness->Folder().Ansi()) + "\\exam_data\\PLAN9\\10007\\log\\vwr_log.txt");
  // The wrapped key reached the host, and decrypts there to the package key.
  ASSERT_EQ(Calls("decryptAESKey").size(), 1u);
  EXPECT_EQ(view->decryptAESKey(platform::Utf8ToAnsi(Calls("decryptAESKey")[0][0])), "0123456789abcdef");
  EXPECT_EQ(Probe("JSON.parse(window.external.getSessionData('session')).userInfo.suno"), "10007");
  EXPECT_EQ(Packets("state").size(), 1u);
  EXPECT_NE(Packets("state")[0].find("\"stateCd\":\"01\""), std::string::npos);
  Screenshot("main-identify");
}

// Refused (110): the notice, and the next disconnection arms no reconnection;
// any other loss of the link does.
TEST_F(PagesTest, DisconnectionReconnectsUnlessTheSeatWasRefused) {
  struct Case {
    const char* resultCd;
    bool reconnects;
  };
  for (const Case& c : {Case{"000", true}, Case{"110", false}}) {
    SCOPED_TRACE(c.resultCd);
    Open(20000, "App");
    Call("onConnect", {"127.0.0.1"});
    Call("onPacketReceived", {ActivationAnswer(c.resultCd)});
    if (!c.reconnects) {
      EXPECT_TRUE(Visible("dialog"));
      EXPECT_EQ(Text("dialogText"), "수험자 확인이 거부되었습니다.\n시험감독위원에게 문의하십시오.");
      Screenshot("main-refused");
    }
    view->ExecScript("onDisconnect()");
    EXPECT_EQ(Text("notice"), "시험감독 PC와의 연결이 끊어졌습니다.");
    EXPECT_EQ(Probe("App.reconnectTimer !== 0"), c.reconnects ? "true" : "false");
    EXPECT_EQ(Probe("document.getElementById('link').classList.contains('on')"), "false");
  }
}

// One message: the system's reason, the address and port tried, and what
// follows; on the connection screen itself, elsewhere as the notice.
TEST_F(PagesTest, ConnectErrorShowsTheSystemTextWithTheAddressAndRetriesLater) {
  Open(20000, "App");
  Call("onConnectError", {"대상 컴퓨터에서 연결을 거부했으므로 연결하지 못했습니다"});
  EXPECT_EQ(Text("connectTitle"), "시험감독 PC에 연결하지 못했습니다");
  EXPECT_EQ(Text("connectStatus"),
            "대상 컴퓨터에서 연결을 거부했으므로 연결하지 못했습니다. (시험감독 PC 127.0.0.1, 포트 9) 10초 후 다시 연결합니다.");
  EXPECT_FALSE(Visible("notice"));
  EXPECT_EQ(Probe("App.reconnectTimer !== 0"), "true");
  Screenshot("main-connect-failed");
  Call("onConnect", {"127.0.0.1"});
  Call("onPacketReceived", {ActivationAnswer("000")});
  Call("onConnectError", {"연결 시간이 초과되었습니다."});
  EXPECT_EQ(Text("notice"), "연결 시간이 초과되었습니다. (시험감독 PC 127.0.0.1, 포트 9)");
}

// A connection error that arrives while the page's application is still
// starting is handled 5 s later, once it is ready.
TEST_F(PagesTest, ConnectErrorBeforeThePageIsReadyIsHandledOnceItIs) {
  Open(20000, "App");
  view->ExecScript("App.ready = false; clearTimeout(App.reconnectTimer); App.reconnectTimer = 0;");
  const std::string waiting = Text("connectStatus");
  Call("onConnectError", {"연결 시간이 초과되었습니다"});
  EXPECT_EQ(Text("connectStatus"), waiting);
  EXPECT_EQ(Probe("App.reconnectTimer !== 0"), "false");
  view->ExecScript("App.ready = true");
  EXPECT_TRUE(PumpUntil([&] { return Text("connectStatus") != waiting; }, std::chrono::seconds(8)));
  EXPECT_EQ(Text("connectStatus"), "연결 시간이 초과되었습니다. (시험감독 PC 127.0.0.1, 포트 9) 10초 후 다시 연결합니다.");
  EXPECT_EQ(Probe("App.reconnectTimer !== 0"), "true");
}

// Download outcomes: the exact log line, the dialog, and the paper flag.
TEST_F(PagesTest, DownloadOutcomesLogTheirLineAndShowTheirDialog) {
  struct Case {
    const char* function;
    const char* argument;
    const char* reason;  // the host's second argument on a failure
    const char* line;
    const char* dialog;
    const char* told;  // the download_error packet's params, or ""
  };
  const Case cases[] = {
      {"onPkgDownload", "C:\\V\\exam_data\\PLAN9\\10007\\package.bin", nullptr,
       "시험감독위원으로부터 시험지 다운로드를 완료했습니다.", "시험지를 받았습니다.", ""},
      {"onPkgDownloadError", "패키지 파일 경로가 잘못되었습니다.", "87",
       "시험감독위원으로부터 시험지 다운로드에 실패하였습니다.", "시험지를 받지 못했습니다.\n시험감독위원에게 알리십시오.",
       R"({"suno":"10007","kind":"package","errorCd":"87"})"},
      {"onFileDownload", "", nullptr, "시험감독위원으로부터 파일 다운로드를 완료했습니다.", "파일을 받았습니다.", ""},
      {"onFileDownloadError", "파일 경로가 잘못되었습니다.", "12029",
       "시험감독위원으로부터 파일 다운로드에 실패하였습니다.", "파일을 받지 못했습니다.",
       R"({"suno":"10007","kind":"file","errorCd":"12029"})"},
  };
  // The paper that the package brings.
  const std::string exam = harness->Folder().Native("exam_data/PLAN9/10007");
  std::filesystem::create_directories(exam);
  testsupport::WriteFile(exam + "/test.json", R"({"title":"t","timeSec":60,"questions":[{"no":1,"type":"short","file":"q1.png"}]})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    host.calls.clear();
    Open(20000, "App");
    Call("onPacketReceived", {ActivationAnswer("000")});
    Call("onPacketReceived", {R"({"actionType":"command","action":"download_package","params":{"url":"http://127.0.0.1:9/p.bin"}})"});
    EXPECT_EQ(Probe("document.getElementById('downloading').hidden"), "false");
    if (c.reason) Call(c.function, {c.argument, c.reason});
    else Call(c.function, {c.argument});
    EXPECT_EQ(host.Logged("App Event"), std::vector<std::string>{c.line});
    // A failure's reason is logged and told to the proctor's PC.
    if (c.reason) {
      EXPECT_THAT(host.Logged("App Error"), testing::Contains(testing::HasSubstr(c.reason)));
      ASSERT_EQ(Packets("download_error").size(), 1u);
      EXPECT_NE(Packets("download_error")[0].find(std::string("\"params\":") + c.told), std::string::npos)
          << Packets("download_error")[0];
    } else {
      EXPECT_TRUE(Packets("download_error").empty());
    }
    EXPECT_TRUE(Visible("dialog"));
    EXPECT_EQ(Text("dialogText"), c.dialog);
    EXPECT_EQ(Probe("document.getElementById('downloading').hidden"), "true");
    if (std::string(c.function) == "onPkgDownload") {
      EXPECT_EQ(Probe("App.state.paper"), "true");
      EXPECT_EQ(Probe("App.state.stateCd"), "03");
      ASSERT_FALSE(Packets("state").empty());
      EXPECT_NE(Packets("state").back().find("\"stateCd\":\"03\""), std::string::npos);
      Screenshot("main-paper-received");
    }
    if (std::string(c.function) == "onPkgDownloadError") {
      EXPECT_EQ(Probe("App.state.paper"), "false");
      Screenshot("main-paper-failed");
    }
    if (std::string(c.function) == "onFileDownload") {
      EXPECT_TRUE(Visible("videoBox"));
    }
  }
}

TEST_F(PagesTest, RemovableDiskIsReportedOnlineAndNotOffline) {
  for (bool offline : {false, true}) {
    SCOPED_TRACE(offline);
    host.calls.clear();
    CConfig::GetInstance()->isOffline = offline;
    standIn.config = CConfig::GetInstance()->ToJson();
    Open(20000, "App");
    Call("onRemovableDiskAdded", {"/media/usb"});
    EXPECT_EQ(Packets("detect_removable_disk").size(), offline ? 0u : 1u);
    if (offline) {
      EXPECT_TRUE(Visible("screenOffline"));
      EXPECT_TRUE(Calls("connect").empty());
      Screenshot("main-offline");
    }
  }
}

// Offline: the examinee picks the offline package; the page copies, unpacks
// and decrypts it through the host and shows the examinee it names.
TEST_F(PagesTest, OfflinePackageIsOpenedFromTheFileTheExamineePicks) {
  const testsupport::TempDir made;
  testsupport::WriteFile(made.Native("user.json"),
                         R"({"name":"오프라인","implPlanId":"OFF","suno":"20001","lang":"ko"})");
  ASSERT_EQ(testsupport::Run("python3 " + Q(std::string(EXAMORA_SOURCE_DIR) + "/tools/exam_package.py") + " " +
                             Q(std::string(EXAMORA_SOURCE_DIR) + "/tools/sample_exam/questions.json") + " " +
                             Q(made.Native()) + " --offline " + Q(made.Native("user.json")) + " >/dev/null"),
            0);
  const std::string picked = platform::AnsiToUtf8(platform::fs::FromNative(made.Native("offline.zip")));
  host.handlers["browseFile"] = [picked](const std::vector<ScriptValue>& args) {
    EXPECT_EQ(args.size(), 2u);
    EXPECT_EQ(args[0].text, "zip");
    EXPECT_EQ(args[1].text, "패키지(*.zip)|*.zip||");
    return ExternalResult::Value(ScriptValue::String(picked));
  };
  CConfig::GetInstance()->isOffline = true;
  standIn.config = CConfig::GetInstance()->ToJson();
  Open(20000, "App");
  view->ExecScript("document.getElementById('browsePackage').click()");
  EXPECT_TRUE(Visible("screenIdentify"));
  EXPECT_EQ(Text("idName"), "오프라인");
  EXPECT_TRUE(Visible("offlineStartBox"));
  // The paper lies unpacked where the question viewer reads it.
  EXPECT_TRUE(testsupport::Exists(harness->Folder().Native("exam_data/offline/package/test.json")));
  EXPECT_TRUE(testsupport::Exists(harness->Folder().Native("exam_data/offline/package/q1.png")));
  EXPECT_TRUE(Packets("state").empty());
  Screenshot("main-offline-identify");
}

TEST_F(PagesTest, HeadsetCheckPlaysTheTestSoundAndSendsOneForZeroVolume) {
  Open(20000, "App");
  Call("onPacketReceived", {ActivationAnswer("000")});
  Call("onPacketReceived", {R"({"actionType":"command","action":"start_prepare","params":{}})"});
  EXPECT_TRUE(Visible("screenPrepare"));
  view->ExecScript("document.getElementById('playSound').click()");
  ASSERT_EQ(Calls("playSound").size(), 1u);
  EXPECT_EQ(Calls("playSound")[0][0], platform::AnsiToUtf8(harness->Folder().Ansi()) + "\\headset_test.mp3");
  EXPECT_TRUE(Visible("playing"));
  view->ExecScript("onPlaySoundEnd()");
  EXPECT_FALSE(Visible("playing"));
  EXPECT_TRUE(Visible("playSound"));
  EXPECT_FALSE(Calls("stopSound").empty());
  view->ExecScript("const v = document.getElementById('volume'); v.value = 0; v.dispatchEvent(new Event('input'))");
  ASSERT_FALSE(Calls("setMasterVolume").empty());
  EXPECT_EQ(Calls("setMasterVolume").back()[0], "1");
  Screenshot("main-prepare");
  view->ExecScript("document.getElementById('ready').click()");
  EXPECT_NE(Packets("state").back().find("\"stateCd\":\"04\""), std::string::npos);
}

// The proctor stand-in on a loopback port of its own (its further arguments
// given), and the page's link pointed at it.
class StandInPeer {
 public:
  explicit StandInPeer(const std::string& arguments) {
    const int started =
        testsupport::Run("python3 " + Q(std::string(EXAMORA_SOURCE_DIR) + "/tools/proctor_peer.py") +
                         " --port 0 --no-console --answers " + Q(run.Native("answers")) + " " + arguments + " >" +
                         Q(run.Native("out")) + " 2>&1 & echo $! >" + Q(run.Native("pid")));
    if (started == 0) pid = std::stoi(testsupport::ReadFile(run.Native("pid")));
  }
  ~StandInPeer() {
    if (pid > 0) ::kill(pid, SIGTERM);
  }
  bool Printed(const std::string& text) const { return Out().find(text) != std::string::npos; }
  std::string Out() const { return testsupport::ReadFile(run.Native("out")); }
  // Waits for the stand-in to listen and gives its port, 0 when it never does.
  // It builds its package first: over a minute beside four other test runs.
  int Port() const {
    if (pid <= 0 || !PumpUntil([&] { return Printed("listening on"); }, std::chrono::seconds(180))) return 0;
    const std::string out = Out();
    return std::stoi(out.substr(out.find(" port ") + 6));
  }
  testsupport::TempDir run;
  pid_t pid = 0;
};

// Through the real link: the main page activates at the stand-in, and a
// removable disk that appears is reported to it.
TEST_F(PagesTest, RemovableDiskRequestReachesTheProctorStandIn) {
  const StandInPeer peer("");
  auto printed = [&](const std::string& text) { return peer.Printed(text); };
  CConfig::GetInstance()->serverPort = peer.Port();
  ASSERT_NE(CConfig::GetInstance()->serverPort, 0) << peer.Out();
  standIn.config = CConfig::GetInstance()->ToJson();
  host.handlers.erase("connect");
  host.handlers.erase("sendPacket");

  Open(20000, "App");
  EXPECT_TRUE(PumpUntil([&] { return printed("\"action\":\"activate\""); }))
      << peer.Out();
  EXPECT_TRUE(PumpUntil([&] { return printed("\"action\":\"state\""); }));
  PumpUntil([] { return false; }, std::chrono::milliseconds(500));
  EXPECT_TRUE(Visible("screenIdentify"));
  Call("onRemovableDiskAdded", {""});
  EXPECT_TRUE(PumpUntil([&] { return printed("\"action\":\"detect_removable_disk\",\"params\":{\"suno\":\"10007\"}"); }));
}

// A proctor (or anyone standing in for its address) that names the
// examinee's folder with values that lead elsewhere, or a download_file path
// that does: the activation stops with the message on screen and a log line,
// the file is refused with a log line, and nothing is written outside the
// examinee's folder. A plain file name still lands in it.
TEST_F(PagesTest, ProctorValuesThatLeadOutOfTheExamineesFolderWriteNothing) {
  // A box (a refused save) is counted, not waited on.
  const platform::fake::RecordingMessageBox boxes;
  const std::string folder = harness->Folder().Native();
  const testsupport::TempDir files;
  testsupport::WriteFile(files.Native("evil.desktop"), "[Desktop Entry]\n");
  struct Case {
    const char* what;
    std::string arguments;  // the stand-in's
    std::string scenario;
    bool activated;
  };
  const std::string escaping = "..\\..\\outside\\";
  const Case cases[] = {
      {"suno with backslashes", "--suno-prefix " + Q(escaping),
       "wait activate\nsleep 1\ndownload_file evil.desktop\n", false},
      {"suno with slashes", "--suno-prefix ../../outside/", "wait activate\nsleep 1\ndownload_file evil.desktop\n",
       false},
      {"implPlanId ..", "--plan ..", "wait activate\nsleep 1\ndownload_file evil.desktop\n", false},
      // Longer than one folder's name may be on disk: 256 bytes, and 86
      // Korean characters (172 bytes in the code page, 258 in UTF-8).
      {"implPlanId of 256 bytes", "--plan " + std::string(256, 'P'), "wait activate\nsleep 1\ndownload_file evil.desktop\n",
       false},
      {"suno of 86 Korean characters", "--suno-prefix " + Q([] { std::string s; for (int i = 0; i < 86; ++i) s += "가"; return s; }()),
       "wait activate\nsleep 1\ndownload_file evil.desktop\n", false},
      {"download_file paths",
       "",
       "wait state 01\n"
       "download_file evil.desktop '..\\..\\..\\outside\\evil.desktop'\n"
       "download_file evil.desktop ../../../outside/evil.desktop\n"
       "download_file evil.desktop " + Q(folder + "/outside/evil.desktop") + "\n"
       "download_file evil.desktop ..\n"
       "sleep 1\n"
       "download_file evil.desktop\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::Run("rm -rf " + Q(folder + "/exam_data") + " " + Q(folder + "/outside"));
    host.calls.clear();
    const testsupport::TempDir scenario;
    testsupport::WriteFile(scenario.Native("steps"), c.scenario);
    const StandInPeer peer("--files " + Q(files.Native()) + " --scenario " + Q(scenario.Native("steps")) + " " +
                           c.arguments);
    CConfig::GetInstance()->serverPort = peer.Port();
    ASSERT_NE(CConfig::GetInstance()->serverPort, 0) << peer.Out();
    standIn.config = CConfig::GetInstance()->ToJson();
    host.handlers.erase("connect");
    host.handlers.erase("sendPacket");
    host.handlers.erase("downloadFile");
    Open(20000, "App");
    ASSERT_TRUE(PumpUntil([&] { return peer.Printed("scenario done"); }, std::chrono::seconds(60))) << peer.Out();
    if (c.activated) {
      // The page shows the file once the download is done: at a load of 50
      // the stand-in's HTTP answer and the page's calls around it have taken
      // over a minute, so the bound is the stand-in's start's.
      // What the page called, in order, for a failure's reader.
      auto calls = [&] {
        std::string out;
        for (const auto& call : host.calls) {
          if (call.method == "eventLog" && !call.args.empty() && call.args[0] == "probe") continue;
          out += call.method;
          for (const auto& argument : call.args) out += " | " + argument.substr(0, 100);
          out += "\n";
        }
        return out;
      };
      ASSERT_TRUE(PumpUntil([&] { return Visible("videoBox"); }, std::chrono::seconds(180))) << peer.Out() << calls();
      EXPECT_EQ(testsupport::ReadFile(folder + "/exam_data/PLAN2026/10007/evil.desktop"), "[Desktop Entry]\n")
          << RunOutput("cd " + Q(folder) + " && ls -laR --full-time exam_data 2>&1") << peer.Out() << calls();
      ASSERT_EQ(Calls("downloadFile").size(), 1u);
      EXPECT_THAT(Calls("downloadFile")[0], testing::ElementsAre(testing::EndsWith("\\evil.desktop"), testing::_));
      EXPECT_EQ(host.Logged("App Error").size(), 4u);
      for (const std::string& line : host.Logged("App Error")) {
        EXPECT_EQ(line.rfind("download_file refused: path is not a file name ", 0), 0u) << line;
      }
      // The proctor's PC heard of each refusal.
      const std::string out = peer.Out();
      std::size_t told = 0;
      for (std::size_t at = out.find("\"errorCd\":\"bad_path\""); at != std::string::npos;
           at = out.find("\"errorCd\":\"bad_path\"", at + 1)) {
        ++told;
      }
      EXPECT_EQ(told, 4u) << out;
    } else {
      PumpUntil([] { return false; }, std::chrono::milliseconds(1000));
      EXPECT_TRUE(Visible("dialog"));
      EXPECT_EQ(Text("dialogText"),
                "시험감독 PC가 보낸 수험자 정보(시험 계획 또는 수험번호)를 사용할 수 없습니다.\n"
                "시험감독위원에게 문의하십시오.");
      EXPECT_FALSE(Visible("screenIdentify"));
      ASSERT_EQ(host.Logged("App Error").size(), 1u);
      EXPECT_EQ(host.Logged("App Error")[0].rfind("activation stopped: unusable implPlanId or suno ", 0), 0u);
      for (const char* method : {"setLogPath", "saveData", "loadData", "downloadFile", "decryptAESKey"}) {
        EXPECT_TRUE(Calls(method).empty()) << method;
      }
      EXPECT_TRUE(Packets("state").empty());
      // The proctor's PC heard why.
      EXPECT_TRUE(PumpUntil([&] { return peer.Printed("cannot take the activation answer: unusable_examinee"); }))
          << peer.Out();
    }
    EXPECT_FALSE(testsupport::Exists(folder + "/outside"));
    EXPECT_EQ(boxes.Count(), 0u);
    EXPECT_EQ(testsupport::RunOutput("cd " + Q(folder) + " && find . -path ./exam_data/PLAN2026/10007 -prune -o "
                                     "-newer " + Q(files.Native("evil.desktop")) + " -type f -print | grep -v '^./log/' | sort"),
              "");
    if (!c.activated) Screenshot("main-unusable-examinee");
  }
}

// A refused activation (the proctor's 110 or another code, or values this
// page cannot use) ends the earlier examinee's session: no session record,
// the pages' log back in the daily file, the connection screen, and nothing
// the proctor sends next lands in that examinee's folder. The proctor's PC
// hears of what this page refuses: unusable values (activate_error) and a
// download_file path that is not a file name (download_error "bad_path").
TEST_F(PagesTest, ARefusedActivationEndsTheEarlierSessionAndTheProctorHearsWhy) {
  const std::string accepted = ActivationAnswer("000");
  std::string unusable = accepted;
  unusable.replace(unusable.find(R"("suno":"10007")"), 14, R"("suno":"../10007")");
  struct Case {
    const char* what;
    std::string answer;
    const char* told;  // the activate_error packet's params, or nullptr
  };
  const Case cases[] = {
      {"110", ActivationAnswer("110"), nullptr},
      {"900", ActivationAnswer("900"), nullptr},
      {"unusable suno", unusable, R"({"seatNo":7,"errorCd":"unusable_examinee","field":"suno"})"},
  };
  const std::string file = R"({"actionType":"command","action":"download_file","params":{"url":"http://127.0.0.1:9/f.mp4","path":")";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host.calls.clear();
    Open(20000, "App");
    Call("onConnect", {"127.0.0.1"});
    Call("onPacketReceived", {accepted});
    ASSERT_TRUE(Visible("screenIdentify"));
    Call("onPacketReceived", {file + R"(../f.mp4"}})"});
    EXPECT_TRUE(Calls("downloadFile").empty());
    ASSERT_EQ(Packets("download_error").size(), 1u);
    EXPECT_NE(Packets("download_error")[0].find(R"("params":{"suno":"10007","kind":"file","errorCd":"bad_path"})"),
              std::string::npos) << Packets("download_error")[0];

    view->ExecScript("onDisconnect()");
    Call("onConnect", {"127.0.0.1"});
    Call("onPacketReceived", {c.answer});
    EXPECT_EQ(Probe("window.external.getSessionData('session')"), "");
    EXPECT_TRUE(Visible("screenConnect"));
    EXPECT_FALSE(Visible("screenIdentify"));
    EXPECT_EQ(Text("who"), "좌석 7번");
    ASSERT_FALSE(Calls("setLogPath").empty());
    EXPECT_EQ(Calls("setLogPath").back()[0], "");
    Call("onPacketReceived", {file + R"(f.mp4"}})"});
    EXPECT_TRUE(Calls("downloadFile").empty());
    EXPECT_TRUE(Visible("dialog"));
    if (c.told) {
      ASSERT_EQ(Packets("activate_error").size(), 1u);
      EXPECT_NE(Packets("activate_error")[0].find(std::string("\"params\":") + c.told), std::string::npos)
          << Packets("activate_error")[0];
    } else {
      EXPECT_TRUE(Packets("activate_error").empty());
    }
  }
}

// The question viewer page, with a paper unpacked into the examinee's folder.
class ViewerPageTest : public PagesTest {
 protected:
  void SetUp() override {
    PagesTest::SetUp();
    const std::string exam = harness->Folder().Native("exam_data/PLAN9/10007");
    ASSERT_EQ(testsupport::Run("mkdir -p " + Q(exam) + " && cd " + Q(exam) +
                  " && convert -size 800x300 xc:white q1.png && cp q1.png q2.png"),
              0);
    testsupport::WriteFile(exam + "/test.json",
                           R"({"title":"모의시험","timeSec":300,"questions":[)"
                           R"({"no":1,"type":"choice","choices":4,"file":"q1.png"},)"
                           R"({"no":2,"type":"short","file":"q2.png"}]})");
    // What the main page leaves behind it.
    const std::string session = R"({"userInfo":{"name":"김수험","implPlanId":"PLAN9","suno":"10007","lang":"ko"},)"
                                R"("seatNo":7,"offline":false,"examDir":")" +
                                Escape(platform::AnsiToUtf8(harness->Folder().Ansi()) + "\\exam_data\\PLAN9\\10007\\") + "\"}";
    view->setSessionData("session", platform::Utf8ToAnsi(session));
    standIn.session["session"] = session;
  }
  std::string SavedState() const { return harness->Folder().Native("exam_data/PLAN9/10007/data.sav"); }
  void ForgetSaved() { std::filesystem::remove(SavedState()); }
  // The question viewer anew, with nothing saved and no call recorded, its
  // link just made.
  void OpenConnectedViewer() {
    ForgetSaved();
    host.calls.clear();
    Open(20005, "Viewer");
    Call("onConnect", {"127.0.0.1"});
  }
  static std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
    return out;
  }
};

TEST_F(ViewerPageTest, ShowsTheFirstQuestionAndSendsEachAnswer) {
  Open(20005, "Viewer");
  EXPECT_EQ(Text("questionNo"), "1번 문제");
  EXPECT_EQ(Text("examTitle"), "모의시험");
  EXPECT_EQ(Probe("document.getElementById('questionImage').naturalWidth"), "800");
  EXPECT_EQ(Probe("document.querySelectorAll('#choices .choice').length"), "4");
  EXPECT_NE(Packets("state").back().find("\"stateCd\":\"05\""), std::string::npos);
  view->ExecScript("document.querySelectorAll('#choices .choice')[2].click()");
  ASSERT_EQ(Packets("save_answer").size(), 1u);
  EXPECT_NE(Packets("save_answer")[0].find("\"answers\":{\"1\":\"3\"}"), std::string::npos);
  Screenshot("viewer-question");
  view->ExecScript("document.getElementById('next').click()");
  EXPECT_TRUE(Visible("short"));
}

TEST_F(ViewerPageTest, ChangeTimeEndExamAndSubmissionFollowTheProctor) {
  Open(20005, "Viewer");
  Call("onPacketReceived", {R"({"actionType":"command","action":"change_time","params":{"remainSec":125}})"});
  // The countdown may tick once between the command and the reading.
  EXPECT_THAT(Text("timeLeft"), testing::AnyOf("02:05", "02:04"));
  EXPECT_EQ(Text("notice"), "남은 시간이 바뀌었습니다: 2분 5초");
  // The time is told as it is: seconds under a minute, whole minutes alone.
  for (const auto& [seconds, told] : std::vector<std::pair<int, std::string>>{
           {5, "5초"}, {60, "1분"}, {61, "1분 1초"}, {0, "0초"}}) {
    EXPECT_EQ(Probe("Viewer.duration(" + std::to_string(seconds) + ")"), told);
  }
  // An action this page does not know is logged.
  Call("onPacketReceived", {R"({"actionType":"command","action":"reset_exam","params":{}})"});
  EXPECT_THAT(host.Logged("App Event"), testing::Contains("unhandled command/reset_exam"));
  Call("onConnect", {"127.0.0.1"});
  Call("onPacketReceived", {R"({"actionType":"command","action":"end_exam","params":{}})"});
  ASSERT_EQ(Packets("submit").size(), 1u);
  // The result is written before the submission.
  const auto saves = Calls("saveFile");
  ASSERT_FALSE(saves.empty());
  EXPECT_EQ(saves.back()[0], platform::AnsiToUtf8(harness->Folder().Ansi()) + "\\offlineResult\\result_7.json");
  Call("onPacketReceived", {R"({"actionType":"response","action":"submit","resultCd":"000","params":{}})"});
  EXPECT_TRUE(Visible("finished"));
  EXPECT_EQ(Text("finishedTitle"), "답안을 제출했습니다");
  EXPECT_NE(Packets("state").back().find("\"stateCd\":\"06\""), std::string::npos);
  Screenshot("viewer-finished");
}

TEST_F(ViewerPageTest, LostLinkIsMarkedAndTheAnswersGoAgainAfterReactivation) {
  Open(20005, "Viewer");
  view->ExecScript("document.querySelectorAll('#choices .choice')[1].click()");
  view->ExecScript("onDisconnect()");
  EXPECT_EQ(Text("linkLabel"), "감독 PC 연결 끊김");
  EXPECT_EQ(Probe("Viewer.reconnectTimer !== 0"), "true");
  EXPECT_FALSE(host.Logged("App Event").empty());
  Screenshot("viewer-disconnected");
  Call("onConnect", {"127.0.0.1"});
  EXPECT_EQ(Packets("activate").size(), 1u);
  const std::size_t before = Packets("save_answer").size();
  Call("onPacketReceived", {ActivationAnswer("000")});
  ASSERT_EQ(Packets("save_answer").size(), before + 1);
  EXPECT_NE(Packets("save_answer").back().find("\"answers\":{\"1\":\"2\"}"), std::string::npos);
  EXPECT_EQ(Text("linkLabel"), "감독 PC 연결됨");
}

// Refused on a new link (110 or another code), or answered with another
// examinee for the seat while the exam is open: nothing more goes out under
// this examinee's number (no answer, no submission), the screen says so, the
// proctor's PC hears of the other examinee (activate_error), and after a 110
// no new link is made. An activation that names this examinee again sends
// everything. Once the exam is submitted, another examinee is taken: the main
// page starts over on a new link.
TEST_F(ViewerPageTest, RefusedOrAnotherExamineeTheQuestionViewerSendsNothingUnderThisNumber) {
  std::string other = ActivationAnswer("000");
  other.replace(other.find(R"("suno":"10007")"), 14, R"("suno":"10008")");
  struct Case {
    const char* what;
    std::string answer;
    bool reconnects;
    const char* notice;
    const char* told;  // the activate_error packet's params, or nullptr
  };
  const Case cases[] = {
      {"110", ActivationAnswer("110"), false, "시험감독 PC가 연결을 거부했습니다. (코드 110)", nullptr},
      {"900", ActivationAnswer("900"), true, "시험감독 PC가 연결을 거부했습니다. (코드 900)", nullptr},
      {"another examinee", other, true,
       "시험감독 PC가 이 좌석에 다른 수험자를 지정했습니다. 시험 중에는 수험자가 바뀌지 않으므로 답안은 이 PC에만 "
       "저장됩니다. 시험감독위원에게 알리십시오.",
       R"({"seatNo":7,"errorCd":"exam_under_way","implPlanId":"PLAN9","suno":"10007"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OpenConnectedViewer();
    Call("onPacketReceived", {c.answer});
    EXPECT_EQ(Text("notice"), c.notice);
    EXPECT_EQ(Text("linkLabel"), "감독 PC가 수험자를 확인하지 않음");
    if (c.told) {
      ASSERT_EQ(Packets("activate_error").size(), 1u);
      EXPECT_NE(Packets("activate_error")[0].find(std::string("\"params\":") + c.told), std::string::npos)
          << Packets("activate_error")[0];
      Screenshot("viewer-another-examinee");
    } else {
      EXPECT_TRUE(Packets("activate_error").empty());
    }
    const std::size_t states = Packets("state").size();
    view->ExecScript("document.querySelectorAll('#choices .choice')[1].click()");
    Call("onPacketReceived", {R"({"actionType":"command","action":"end_exam","params":{}})"});
    EXPECT_TRUE(Packets("save_answer").empty());
    EXPECT_TRUE(Packets("submit").empty());
    EXPECT_EQ(Packets("state").size(), states);
    EXPECT_EQ(Text("submitState"),
              "시험감독 PC가 이 수험자를 확인하지 않아 답안을 제출하지 못했습니다. 답안은 이 PC에 보관되어 있습니다. "
              "시험감독위원에게 알리십시오.");
    // The answers are kept on the PC all the same.
    EXPECT_EQ(ParseJson(platform::AnsiToUtf8(testsupport::ReadFile(SavedState())))["answers"]["1"].asString(), "2");
    view->ExecScript("onDisconnect()");
    EXPECT_EQ(Probe("Viewer.reconnectTimer !== 0"), c.reconnects ? "true" : "false");
    if (!c.reconnects) continue;
    Call("onConnect", {"127.0.0.1"});
    Call("onPacketReceived", {ActivationAnswer("000")});
    ASSERT_EQ(Packets("submit").size(), 1u);
    EXPECT_EQ(ThroughTheHost(Packets("submit")[0])["params"]["suno"].asString(), "10007");
    EXPECT_EQ(Text("submitState"), "답안을 제출하고 있습니다.");
    EXPECT_EQ(Text("linkLabel"), "감독 PC 연결됨");
  }
  // An answer that names nobody leaves the examinee as they are.
  OpenConnectedViewer();
  Call("onPacketReceived", {R"({"actionType":"response","action":"activate","resultCd":"000","params":{}})"});
  EXPECT_EQ(Packets("save_answer").size(), 1u);
  EXPECT_TRUE(Packets("activate_error").empty());
  // Between exams the seat takes the other examinee.
  for (const char* method : {"navigatePath", "disconnect"}) {
    host.handlers[method] = [](const std::vector<ScriptValue>&) { return ExternalResult::Value({}); };
  }
  OpenConnectedViewer();
  Call("onPacketReceived", {R"({"actionType":"command","action":"end_exam","params":{}})"});
  Call("onPacketReceived", {R"({"actionType":"response","action":"submit","resultCd":"000","params":{}})"});
  ASSERT_TRUE(Visible("finished"));
  view->ExecScript("onDisconnect()");
  Call("onConnect", {"127.0.0.1"});
  Call("onPacketReceived", {other});
  EXPECT_TRUE(Packets("activate_error").empty());
  EXPECT_EQ(Calls("disconnect").size(), 1u);
  ASSERT_EQ(Calls("navigatePath").size(), 1u);
  EXPECT_EQ(Calls("navigatePath")[0][0], "html/index.html");
  EXPECT_EQ(Probe("window.external.getSessionData('session')"), "");
}

// The notices (the passing one and the submission's lasting one) stand clear
// of every control in a 1024x768 window: the answer box with its answer, the
// choices, the question numbers, previous, next and submit all stay
// uncovered and on screen, whichever notices show.
TEST_F(ViewerPageTest, NoticesStandClearOfTheControlsAt1024x768) {
  Open(20005, "Viewer");
  ASSERT_EQ(Probe("window.innerWidth + 'x' + window.innerHeight"), "1024x768");
  // Every visible notice against every control: the pairs that overlap, and
  // the controls that lie (partly) off the window.
  const std::string covered = R"((() => {
    const boxes = Array.from(document.querySelectorAll('.notice')).filter((e) => e.getClientRects().length)
        .map((e) => [e.id, e.getBoundingClientRect()]);
    const controls = Array.from(document.querySelectorAll('#exam button, #exam input'))
        .filter((e) => e.getClientRects().length).map((e) => [e.id || e.textContent, e.getBoundingClientRect()]);
    const found = [];
    for (const [name, r] of controls) {
      if (r.top < 0 || r.left < 0 || r.bottom > innerHeight || r.right > innerWidth) found.push(name + ' off screen');
      for (const [id, n] of boxes) {
        if (n.left < r.right && r.left < n.right && n.top < r.bottom && r.top < n.bottom) found.push(id + ' over ' + name);
      }
    }
    return boxes.length + ' ' + found.join(', ');
  })())";
  struct Case {
    const char* what;
    const char* script;
    const char* notices;  // how many show
  };
  const Case cases[] = {
      {"choice question, passing notice",
       "Viewer.notice(Viewer.t('noticeDisconnected') + ' ' + Viewer.t('noticeOtherExaminee'), 'error')", "1"},
      {"short answer, passing notice",
       "Viewer.showQuestion(1); document.getElementById('shortAnswer').value = '56';"
       " Viewer.notice(Viewer.t('noticeDisconnected') + ' ' + Viewer.t('noticeOtherExaminee'), 'error')", "1"},
      {"short answer, submission waiting and a passing notice",
       "Viewer.submit(); Viewer.setLink(false); Viewer.submitState('submitWaiting', 'error');"
       " Viewer.notice(Viewer.t('noticeClockError'), 'error')", "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    view->ExecScript(c.script);
    PumpUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(Probe(covered), std::string(c.notices) + " ");
  }
  Screenshot("viewer-notices-1024x768");
}

// A failed connection attempt: the link marked, a new attempt armed, an
// "App Event" line; during a submission the examinee hears that it did not
// go, and the result written before it stays.
TEST_F(ViewerPageTest, ConnectErrorMarksTheLinkAndTellsOfASubmissionThatDidNotGo) {
  Open(20005, "Viewer");
  Call("onConnect", {"127.0.0.1"});
  Call("onConnectError", {"연결이 거부되었습니다"});
  EXPECT_EQ(Text("linkLabel"), "감독 PC 연결 끊김");
  EXPECT_EQ(Text("notice"), "시험감독 PC와의 연결이 끊어졌습니다. 답안은 이 PC에 저장되어 있으며 10초 후 다시 연결합니다.");
  EXPECT_EQ(Probe("Viewer.reconnectTimer !== 0"), "true");
  const auto events = host.Logged("App Event");
  ASSERT_FALSE(events.empty());
  EXPECT_NE(events.back().find("연결이 거부되었습니다"), std::string::npos);

  Call("onConnect", {"127.0.0.1"});
  Call("onPacketReceived", {R"({"actionType":"command","action":"end_exam","params":{}})"});
  ASSERT_EQ(Packets("submit").size(), 1u);
  Call("onConnectError", {"연결이 거부되었습니다"});
  // The waiting submission stays on screen, and the answers can no longer change.
  EXPECT_TRUE(Visible("submitState"));
  EXPECT_EQ(Text("submitState"),
            "시험감독 PC와 연결되지 않아 답안 제출을 기다리고 있습니다. 답안은 이 PC에 보관되어 있으며 다시 연결되면 "
            "제출합니다.");
  EXPECT_EQ(Probe("document.querySelector('#choices .choice').disabled"), "true");
  view->ExecScript("clearTimeout(Viewer.noticeTimer); Viewer.clearNotice()");
  EXPECT_TRUE(Visible("submitState"));
  EXPECT_FALSE(Visible("finished"));
  ASSERT_FALSE(Calls("saveFile").empty());
  EXPECT_EQ(Calls("saveFile").back()[0], platform::AnsiToUtf8(harness->Folder().Ansi()) + "\\offlineResult\\result_7.json");
  Screenshot("viewer-submit-failed");
  // Back on the link, the submission goes again.
  Call("onConnect", {"127.0.0.1"});
  Call("onPacketReceived", {ActivationAnswer("000")});
  EXPECT_EQ(Packets("submit").size(), 2u);
  EXPECT_EQ(Text("submitState"), "답안을 제출하고 있습니다.");
  Call("onPacketReceived", {R"({"actionType":"response","action":"submit","resultCd":"000","params":{}})"});
  EXPECT_FALSE(Visible("submitState"));
  // The finished screen has no clock and no volume any more.
  EXPECT_FALSE(Visible("timer"));
  EXPECT_FALSE(Visible("volumeBox"));
}

const char kEndExam[] = R"({"actionType":"command","action":"end_exam","params":{}})";

std::string SubmitAnswer(const std::string& resultCd) {
  return R"({"actionType":"response","action":"submit","resultCd":")" + resultCd + R"(","params":{}})";
}

// The proctor's PC refuses the submission: the examinee hears so while the
// link stands, and the same submission (the same id) goes again at once at
// the next end_exam and by itself 10 s after a refusal, until it is confirmed.
TEST_F(ViewerPageTest, ARefusedSubmissionGoesAgainUntilItIsConfirmed) {
  Open(20005, "Viewer");
  Call("onConnect", {"127.0.0.1"});
  view->ExecScript("document.querySelectorAll('#choices .choice')[2].click()");
  Call("onPacketReceived", {kEndExam});
  ASSERT_EQ(Packets("submit").size(), 1u);
  Call("onPacketReceived", {SubmitAnswer("900")});
  EXPECT_EQ(Text("submitState"),
            "시험감독 PC가 답안 제출을 받지 않았습니다. (코드 900) 답안은 이 PC에 보관되어 있으며 잠시 후 다시 "
            "제출합니다.");
  EXPECT_FALSE(Visible("finished"));
  Screenshot("viewer-submit-refused");
  Call("onPacketReceived", {kEndExam});
  ASSERT_EQ(Packets("submit").size(), 2u);
  EXPECT_EQ(Text("submitState"), "답안을 제출하고 있습니다.");
  Call("onPacketReceived", {SubmitAnswer("500")});
  const auto refused = std::chrono::steady_clock::now();
  ASSERT_TRUE(PumpUntil([&] { return Packets("submit").size() == 3; }, std::chrono::seconds(60)));
  EXPECT_GE(std::chrono::steady_clock::now() - refused, std::chrono::seconds(9));
  const std::vector<std::string> sent = Packets("submit");
  const std::string id = ThroughTheHost(sent[0])["params"]["submitId"].asString();
  EXPECT_EQ(id.size(), 16u) << sent[0];
  for (const std::string& packet : sent) {
    const Json::Value params = ThroughTheHost(packet)["params"];
    EXPECT_EQ(params["submitId"].asString(), id) << packet;
    EXPECT_EQ(params["answers"]["1"].asString(), "3") << packet;
  }
  Call("onPacketReceived", {SubmitAnswer("000")});
  EXPECT_TRUE(Visible("finished"));
  EXPECT_FALSE(Visible("submitState"));
  // The confirmation of a copy that was still on its way changes nothing.
  Call("onPacketReceived", {SubmitAnswer("000")});
  PumpUntil([] { return false; }, std::chrono::seconds(11));
  EXPECT_EQ(Packets("submit").size(), 3u);
  std::size_t finished = 0;
  for (const std::string& packet : Packets("state")) finished += packet.find("\"stateCd\":\"06\"") != std::string::npos;
  EXPECT_EQ(finished, 1u);
}

// The proctor confirmed the submission while data.sav could not be written:
// the page saves again until the disk takes it, and a restart then shows the
// finished screen and sends no second submission.
TEST_F(ViewerPageTest, AConfirmedSubmissionReachesTheDiskOnceItCanAndStaysClosed) {
  const platform::fake::RecordingMessageBox boxes;
  Open(20005, "Viewer");
  Call("onConnect", {"127.0.0.1"});
  view->ExecScript("document.querySelectorAll('#choices .choice')[2].click()");
  // From here on no save reaches the disk (a folder stands in data.sav's place).
  ForgetSaved();
  std::filesystem::create_directory(SavedState());
  Call("onPacketReceived", {kEndExam});
  Call("onPacketReceived", {SubmitAnswer("000")});
  ASSERT_TRUE(Visible("finished"));
  PumpUntil([] { return false; }, std::chrono::seconds(3));
  EXPECT_EQ(boxes.Count(), 1u);
  // The disk takes saves again.
  std::filesystem::remove(SavedState());
  auto saved = [&] {
    if (!std::filesystem::is_regular_file(SavedState())) return Json::Value();
    return ParseJson(platform::AnsiToUtf8(testsupport::ReadFile(SavedState())));
  };
  ASSERT_TRUE(PumpUntil([&] { return saved()["stateCd"].asString() == "06"; }, std::chrono::seconds(30)));
  EXPECT_TRUE(saved()["submitted"].asBool());
  EXPECT_EQ(saved()["answers"]["1"].asString(), "3");

  host.calls.clear();
  Open(20005, "Viewer");
  Call("onConnect", {"127.0.0.1"});
  Call("onPacketReceived", {ActivationAnswer("000")});
  EXPECT_TRUE(Visible("finished"));
  EXPECT_TRUE(Packets("submit").empty());
  EXPECT_TRUE(Packets("save_answer").empty());
  for (const std::string& packet : Packets("state")) EXPECT_NE(packet.find("\"stateCd\":\"06\""), std::string::npos);
}

// The visible boxes whose title is the caption (UTF-8).
std::vector<GtkWidget*> BoxesShown(const std::string& caption) {
  std::vector<GtkWidget*> found;
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it; it = it->next) {
    GtkWidget* window = GTK_WIDGET(it->data);
    const char* title = gtk_window_get_title(GTK_WINDOW(window));
    if (GTK_IS_DIALOG(window) && gtk_widget_get_visible(window) && title && caption == title) found.push_back(window);
  }
  g_list_free(windows);
  return found;
}

// A save that fails puts up its box once (not at every answer, every move
// and every 10 s), and nothing waits for the box: the answers, the
// submission and the proctor's commands go on while it stands. A save that
// succeeds makes the next failure news again.
TEST_F(ViewerPageTest, ASaveFailureBoxHoldsNothingBackAndStandsOncePerKindOfFailure) {
  // A box that held the page up would stand until clicked: it is taken away
  // after 20 s, and the test fails on what it held back.
  struct Guard {
    bool fired = false;
    guint id = 0;
  } guard;
  guard.id = g_timeout_add_seconds(20, +[](gpointer data) -> gboolean {
    static_cast<Guard*>(data)->fired = true;
    for (GtkWidget* box : BoxesShown("파일 저장 오류")) gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    return G_SOURCE_CONTINUE;
  }, &guard);
  host.handlers["close"] = [](const std::vector<ScriptValue>&) { return ExternalResult::Value({}); };
  Open(20005, "Viewer");
  Call("onConnect", {"127.0.0.1"});
  ForgetSaved();
  std::filesystem::create_directory(SavedState());
  view->ExecScript("document.querySelectorAll('#choices .choice')[2].click()");
  view->ExecScript("document.getElementById('next').click()");
  view->ExecScript("document.getElementById('prev').click()");
  view->ExecScript("document.querySelectorAll('#choices .choice')[1].click()");
  view->ExecScript("Viewer.save()");
  EXPECT_EQ(Packets("save_answer").size(), 2u);
  Call("onPacketReceived", {kEndExam});
  EXPECT_EQ(Packets("submit").size(), 1u);
  Call("onPacketReceived", {R"({"actionType":"command","action":"close_viewer","params":{}})"});
  EXPECT_EQ(Calls("close").size(), 1u);
  EXPECT_TRUE(PumpUntil([] { return BoxesShown("파일 저장 오류").size() == 1; }, std::chrono::seconds(10)));
  Screenshot("viewer-save-failed");
  EXPECT_EQ(BoxesShown("파일 저장 오류").size(), 1u);
  EXPECT_FALSE(guard.fired);
  // The box stands until the examinee closes it.
  for (GtkWidget* box : BoxesShown("파일 저장 오류")) gtk_dialog_response(GTK_DIALOG(box), platform::IDOK);
  EXPECT_TRUE(PumpUntil([] { return BoxesShown("파일 저장 오류").empty(); }, std::chrono::seconds(10)));
  view->ExecScript("Viewer.save()");
  PumpUntil([] { return false; }, std::chrono::seconds(1));
  EXPECT_TRUE(BoxesShown("파일 저장 오류").empty());
  // Saved once, then failing again: a box again.
  std::filesystem::remove(SavedState());
  EXPECT_EQ(Probe("Viewer.save()"), "true");
  std::filesystem::remove(SavedState());
  std::filesystem::create_directory(SavedState());
  EXPECT_EQ(Probe("Viewer.save()"), "false");
  EXPECT_TRUE(PumpUntil([] { return BoxesShown("파일 저장 오류").size() == 1; }, std::chrono::seconds(10)));
  for (GtkWidget* box : BoxesShown("파일 저장 오류")) gtk_dialog_response(GTK_DIALOG(box), platform::IDOK);
  EXPECT_FALSE(guard.fired);
  g_source_remove(guard.id);
}

TEST_F(ViewerPageTest, RemovableDiskIsReportedWithTheExamineeNumber) {
  Open(20005, "Viewer");
  Call("onRemovableDiskAdded", {""});
  ASSERT_EQ(Packets("detect_removable_disk").size(), 1u);
  EXPECT_NE(Packets("detect_removable_disk")[0].find("\"suno\":\"10007\""), std::string::npos);
}

// Whatever ends the exam, what the text box holds at that moment is the
// answer: kept, saved and sent at once (no pause after the typing needed).
TEST_F(ViewerPageTest, TypedAnswerIsKeptWhenTheExamEndsWhileTyping) {
  struct Case {
    const char* name;
    const char* end;
    bool submits;
  };
  const Case cases[] = {
      {"end_exam", R"(onPacketReceived('{"actionType":"command","action":"end_exam","params":{}}'))", true},
      {"time-out", "Viewer.endsAt = performance.now() - 1000; Viewer.tick()", true},
      {"close", "onBeforeUnload()", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenConnectedViewer();
    view->ExecScript(std::string("Viewer.showQuestion(1); const box = document.getElementById('shortAnswer');"
                                 " box.value = '56'; box.dispatchEvent(new Event('input')); ") +
                     c.end);
    const std::string packet = c.submits ? (Packets("submit").empty() ? "" : Packets("submit").back())
                                         : (Packets("save_answer").empty() ? "" : Packets("save_answer").back());
    EXPECT_EQ(ThroughTheHost(packet)["params"]["answers"]["2"].asString(), "56") << packet;
    EXPECT_EQ(ParseJson(platform::AnsiToUtf8(testsupport::ReadFile(SavedState())))["answers"]["2"].asString(), "56");
    if (c.submits) {
      ASSERT_FALSE(Calls("saveFile").empty());
      EXPECT_EQ(ThroughTheHost(Calls("saveFile").back()[1])["answers"]["2"].asString(), "56");
    }
  }
}

// Characters outside code page 949 go as JSON escapes: the proctor, data.sav
// and the result file get them intact; Korean stays as it is.
TEST_F(ViewerPageTest, AnswerCharactersOutsideTheCodePageArriveIntact) {
  Open(20005, "Viewer");
  Call("onConnect", {"127.0.0.1"});
  view->ExecScript("Viewer.showQuestion(1); const box = document.getElementById('shortAnswer');"
                   " box.value = 'caf\\u00e9 \\u00fc \\ud83d\\ude00 \\ud55c\\uae00'; box.dispatchEvent(new Event('change'))");
  Call("onPacketReceived", {R"({"actionType":"command","action":"end_exam","params":{}})"});
  const std::string typed = "café ü 😀 한글";
  ASSERT_FALSE(Packets("save_answer").empty());
  EXPECT_NE(Packets("save_answer").back().find("한글"), std::string::npos);
  EXPECT_EQ(ThroughTheHost(Packets("save_answer").back())["params"]["answers"]["2"].asString(), typed);
  ASSERT_EQ(Packets("submit").size(), 1u);
  EXPECT_EQ(ThroughTheHost(Packets("submit")[0])["params"]["answers"]["2"].asString(), typed);
  EXPECT_EQ(ParseJson(platform::AnsiToUtf8(testsupport::ReadFile(SavedState())))["answers"]["2"].asString(), typed);
  const std::string result = harness->Folder().Native("offlineResult/result_7.json");
  ASSERT_TRUE(testsupport::Exists(result));
  EXPECT_EQ(ParseJson(testsupport::ReadFile(result))["answers"]["2"].asString(), typed);
}

// The countdown is the distance to the exam's end on the monotonic clock: a
// page held up for 3 s has 3 s less, not one tick's second.
TEST_F(ViewerPageTest, TheCountdownLosesNoTimeThroughAStall) {
  Open(20005, "Viewer");
  const std::string lost = Probe(
      "(() => { const before = Viewer.state.remainSec; const until = performance.now() + 3000;"
      " while (performance.now() < until) {} Viewer.tick(); return before - Viewer.state.remainSec; })()");
  EXPECT_GE(std::stoi(lost), 3);
}

// A step of the PC's clock (a time sync, someone setting it), the monotonic
// clock untouched: the page's wall clock is moved in the page itself. A step
// back of more than 5 s or forward of more than an hour is a clock error:
// logged, on screen and told to the proctor's PC (again on every new link),
// and nothing of the exam is held back by it: the next answer, the
// submission and the submission again after a new link all go out, and the
// screen says what is so. A smaller step is no error.
TEST_F(ViewerPageTest, AStepOfThePcsClockHoldsNothingBackAndIsToldToTheProctor) {
  struct Case {
    const char* name;
    int stepSec;
    bool error;
  };
  const Case cases[] = {
      {"back 60 s", -60, true}, {"back 6 s", -6, true}, {"forward 2 h", 7200, true},
      {"back 3 s", -3, false},  {"forward 30 min", 1800, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenConnectedViewer();
    view->ExecScript("Date.now = ((wall) => () => wall() + " + std::to_string(c.stepSec) +
                     " * 1000)(Date.now.bind(Date))");
    auto clockErrors = [&] {
      std::size_t n = 0;
      for (const auto& line : host.Logged("App Error")) n += line.rfind("clock error: ", 0) == 0;
      return n;
    };
    if (c.error) {
      ASSERT_TRUE(PumpUntil([&] { return clockErrors() == 1; }, std::chrono::seconds(10)));
      EXPECT_EQ(Text("notice"), "PC 시계에 문제가 있습니다. 시험감독위원에게 알리십시오.");
      ASSERT_EQ(Packets("clock_error").size(), 1u);
      const Json::Value told = ThroughTheHost(Packets("clock_error")[0])["params"];
      EXPECT_EQ(told["suno"].asString(), "10007");
      EXPECT_NEAR(told["skewSec"].asDouble(), c.stepSec, 2);
      Screenshot(std::string("viewer-clock-error-") + std::to_string(c.stepSec));
    } else {
      PumpUntil([] { return false; }, std::chrono::milliseconds(1500));
      EXPECT_EQ(clockErrors(), 0u);
      EXPECT_TRUE(Packets("clock_error").empty());
    }
    // The exam goes on as before: the answer, the submission ...
    view->ExecScript("document.querySelectorAll('#choices .choice')[1].click()");
    ASSERT_EQ(Packets("save_answer").size(), 1u);
    EXPECT_EQ(ThroughTheHost(Packets("save_answer")[0])["params"]["answers"]["1"].asString(), "2");
    Call("onPacketReceived", {R"({"actionType":"command","action":"end_exam","params":{}})"});
    ASSERT_EQ(Packets("submit").size(), 1u);
    EXPECT_EQ(Text("linkLabel"), "감독 PC 연결됨");
    EXPECT_EQ(Text("submitState"), "답안을 제출하고 있습니다.");
    // ... and the submission again on a new link, with the clock's error.
    view->ExecScript("onDisconnect()");
    Call("onConnect", {"127.0.0.1"});
    Call("onPacketReceived", {ActivationAnswer("000")});
    EXPECT_EQ(Packets("submit").size(), 2u);
    EXPECT_EQ(Packets("clock_error").size(), c.error ? 2u : 0u);
    Call("onPacketReceived", {R"({"actionType":"response","action":"submit","resultCd":"000","params":{}})"});
    EXPECT_TRUE(Visible("finished"));
  }
}

// change_time: a number of seconds (or its decimal text) from 0 to a day.
// None left (0, or less than a second) ends the exam at once, as the time
// running out does; a value that is no such number changes nothing and is
// logged.
TEST_F(ViewerPageTest, ChangeTimeTakesOnlyASaneTimeAndNoneLeftEndsTheExam) {
  struct Case {
    const char* remainSec;  // as it stands in the packet
    const char* shown;      // the timer afterwards; nullptr: unchanged
    const char* next;       // or a second later
    bool ends;
  };
  const Case cases[] = {
      {"null", nullptr, nullptr, false},       {"\"\"", nullptr, nullptr, false},
      {"false", nullptr, nullptr, false},      {"true", nullptr, nullptr, false},
      {"\"abc\"", nullptr, nullptr, false},    {"1e308", nullptr, nullptr, false},
      {"-5", nullptr, nullptr, false},         {"86401", nullptr, nullptr, false},
      {"{}", nullptr, nullptr, false},         {"[]", nullptr, nullptr, false},
      {"\"120\"", "02:00", "01:59", false},    {"86400", "1440:00", "1439:59", false},
      {"0.4", "00:00", "00:00", true},
  };
  Open(20005, "Viewer");
  Call("onConnect", {"127.0.0.1"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remainSec);
    const std::string before = Probe("Viewer.state.remainSec");
    const std::size_t ignored = host.Logged("App Error").size();
    Call("onPacketReceived",
         {std::string(R"({"actionType":"command","action":"change_time","params":{"remainSec":)") + c.remainSec +
          "}}"});
    if (c.ends) {
      ASSERT_TRUE(PumpUntil([&] { return Packets("submit").size() == 1; }, std::chrono::seconds(5)));
      EXPECT_EQ(ThroughTheHost(Packets("submit")[0])["params"]["remainSec"].asInt(), 0);
      EXPECT_EQ(Text("timeLeft"), c.shown);
      continue;
    }
    if (c.shown) {
      // The countdown may tick once between the command and the reading.
      const std::string shown = Text("timeLeft");
      EXPECT_THAT(shown, testing::AnyOf(c.shown, c.next));
      EXPECT_EQ(host.Logged("App Error").size(), ignored);
    } else {
      EXPECT_THAT(std::stoi(Probe("Viewer.state.remainSec")), testing::AllOf(testing::Le(std::stoi(before)),
                                                                               testing::Ge(std::stoi(before) - 2)));
      EXPECT_THAT(Text("timeLeft"), testing::MatchesRegex("[0-9][0-9]:[0-9][0-9]"));
      ASSERT_EQ(host.Logged("App Error").size(), ignored + 1);
      EXPECT_EQ(host.Logged("App Error").back().rfind("change_time ignored: remainSec ", 0), 0u);
    }
    EXPECT_TRUE(Packets("submit").empty());
    EXPECT_TRUE(ParseJson(platform::AnsiToUtf8(testsupport::ReadFile(SavedState())))["remainSec"].isInt());
  }
  // Set to nothing, on a page of its own.
  OpenConnectedViewer();
  Call("onPacketReceived", {R"({"actionType":"command","action":"change_time","params":{"remainSec":0}})"});
  ASSERT_TRUE(PumpUntil([&] { return Packets("submit").size() == 1; }, std::chrono::seconds(5)));
  EXPECT_EQ(Text("submitState"), "답안을 제출하고 있습니다.");
  EXPECT_THAT(host.Logged("App Event"), testing::Contains("time is up"));
  // The main page takes no such time at the start either.
  host.handlers["navigatePath"] = [](const std::vector<ScriptValue>&) { return ExternalResult::Value({}); };
  ForgetSaved();
  Open(20000, "App");
  Call("onPacketReceived", {ActivationAnswer("000")});
  Call("onPacketReceived", {R"({"actionType":"command","action":"start_exam","params":{"remainSec":1e308}})"});
  EXPECT_EQ(Probe("App.state.remainSec"), "null");
}

// The submit confirmation is the page's own box: it names the unanswered
// questions, keeps the clock running, and the time-out still submits.
TEST_F(ViewerPageTest, SubmitConfirmationIsThePagesOwnAndTheTimeOutStillSubmits) {
  // A box of the host's would hold the page (and its clock) until answered.
  host.handlers["nativeConfirm"] = [](const std::vector<ScriptValue>&) {
    return ExternalResult::Value(ScriptValue::Boolean(false));
  };
  Open(20005, "Viewer");
  Call("onConnect", {"127.0.0.1"});
  view->ExecScript("document.querySelectorAll('#choices .choice')[0].click()");
  view->ExecScript("document.getElementById('submit').click()");
  EXPECT_TRUE(Visible("confirm"));
  EXPECT_TRUE(Calls("nativeConfirm").empty());
  EXPECT_EQ(Text("confirmUnanswered"), "답하지 않은 문제가 1개 있습니다.");
  EXPECT_EQ(Probe("document.activeElement.id"), "confirmCancel");
  Screenshot("viewer-confirm");
  // Cancel: nothing is submitted.
  view->ExecScript("document.getElementById('confirmCancel').click()");
  EXPECT_FALSE(Visible("confirm"));
  EXPECT_TRUE(Packets("submit").empty());
  // Open again; the clock runs on, and the time-out submits through the box.
  view->ExecScript("document.getElementById('submit').click()");
  const int before = std::stoi(Probe("Viewer.state.remainSec"));
  EXPECT_TRUE(PumpUntil([&] { return std::stoi(Probe("Viewer.state.remainSec")) < before; }, std::chrono::seconds(10)));
  view->ExecScript("Viewer.endsAt = performance.now() - 1");
  EXPECT_TRUE(PumpUntil([&] { return Packets("submit").size() == 1; }, std::chrono::seconds(10)));
  EXPECT_FALSE(Visible("confirm"));
  EXPECT_EQ(ThroughTheHost(Packets("submit")[0])["params"]["remainSec"].asInt(), 0);
}

// The confirmation's OK submits, and says when every question is answered.
TEST_F(ViewerPageTest, SubmitConfirmationOkSubmits) {
  host.handlers["nativeConfirm"] = [](const std::vector<ScriptValue>&) {
    return ExternalResult::Value(ScriptValue::Boolean(true));
  };
  Open(20005, "Viewer");
  Call("onConnect", {"127.0.0.1"});
  view->ExecScript("document.querySelectorAll('#choices .choice')[0].click(); Viewer.answer(2, 'x');"
                   " document.getElementById('submit').click()");
  EXPECT_TRUE(Calls("nativeConfirm").empty());
  EXPECT_EQ(Text("confirmUnanswered"), "모든 문제에 답했습니다.");
  EXPECT_TRUE(Packets("submit").empty());
  view->ExecScript("document.getElementById('confirmOk').click()");
  EXPECT_FALSE(Visible("confirm"));
  ASSERT_EQ(Packets("submit").size(), 1u);
}

// A change of time sent right behind the start reaches the main page while
// it opens the question viewer: the question viewer applies it.
TEST_F(ViewerPageTest, ChangeTimeRightBehindTheStartIsApplied) {
  ActivatedMainPage();
  const int loads = host.loadsEnded;
  view->ExecScript(
      R"(onPacketReceived('{"actionType":"command","action":"start_exam","params":{"remainSec":600}}');)"
      R"( onPacketReceived('{"actionType":"command","action":"change_time","params":{"remainSec":125}}'))");
  // The question viewer has started once it asked for the link's state
  // (probing it earlier would nest a page call inside its start-up).
  ASSERT_TRUE(PumpUntil([&] {
    bool navigated = false;
    for (const auto& call : host.calls) {
      if (call.method == "navigatePath") navigated = true;
      if (navigated && call.method == "isConnected") return true;
    }
    return false;
  }));
  // The view holds its calls (the probes here) until the page has loaded.
  ASSERT_TRUE(PumpUntil([&] { return host.loadsEnded > loads; }));
  PumpUntil([] { return false; }, std::chrono::milliseconds(500));
  EXPECT_EQ(Probe("typeof Viewer"), "object");
  EXPECT_THAT(Text("timeLeft"), testing::AnyOf("02:05", "02:04"));
  EXPECT_EQ(Text("notice"), "남은 시간이 바뀌었습니다: 2분 5초");
  EXPECT_LE(ParseJson(platform::AnsiToUtf8(testsupport::ReadFile(SavedState())))["remainSec"].asInt(), 125);
  EXPECT_THAT(host.Logged("App Event"), testing::Not(testing::Contains(testing::HasSubstr("unhandled"))));
}

// The proctor's packets keep coming while the main page gives way to the
// question viewer: the link hands one to the view every few milliseconds,
// from the start of the exam until well after the question viewer has
// loaded, so some reach the main page, some the moment between the pages
// (the old page gone, the new one's script not yet run) and some the question
// viewer. Every change of time is applied, in the order sent.
TEST_F(ViewerPageTest, ChangesOfTimeAtEveryMomentOfThePageSwitchAreAllApplied) {
  const platform::fake::RecordingMessageBox boxes;
  ActivatedMainPage();
  const int loads = harness->LoadsFinished();
  QueueFromTheLink(R"({"actionType":"command","action":"start_exam","params":{"remainSec":600}})");
  std::vector<std::string> sent;
  int turnsAfterTheLoad = 0;
  for (int seconds = 590; seconds > 90 && turnsAfterTheLoad < 40; --seconds) {
    QueueFromTheLink(R"({"actionType":"command","action":"change_time","params":{"remainSec":)" +
                     std::to_string(seconds) + "}}");
    sent.push_back(std::to_string(seconds));
    PumpUntil([] { return false; }, std::chrono::milliseconds(3));
    if (harness->LoadsFinished() > loads) ++turnsAfterTheLoad;
  }
  ASSERT_GT(harness->LoadsFinished(), loads) << "the question viewer never loaded";
  auto applied = [&] {
    std::vector<std::string> seconds;
    for (const std::string& line : host.Logged("App Event")) {
      if (line.rfind("remaining time set to ", 0) == 0) seconds.push_back(line.substr(22, line.size() - 24));
    }
    return seconds;
  };
  // Bounded only so that a lost last packet fails rather than hangs.
  PumpUntil([&] { return !applied().empty() && applied().back() == sent.back(); }, std::chrono::seconds(30));
  EXPECT_EQ(applied(), sent);
  EXPECT_EQ(Probe("typeof Viewer"), "object");
  const int lastSeconds = std::stoi(sent.back());
  EXPECT_LE(ParseJson(platform::AnsiToUtf8(testsupport::ReadFile(SavedState())))["remainSec"].asInt(), lastSeconds);
  EXPECT_GE(ParseJson(platform::AnsiToUtf8(testsupport::ReadFile(SavedState())))["remainSec"].asInt(), lastSeconds - 5);
  EXPECT_THAT(host.Logged("App Event"), testing::Not(testing::Contains(testing::HasSubstr("unhandled"))));
  EXPECT_EQ(boxes.Count(), 0u);
}

// Offline, the finished screen names the result file as this system writes
// paths (a '\\' would show as a won sign), on a line that wraps.
TEST_F(ViewerPageTest, OfflineFinishedScreenShowsTheResultFileAsANativePath) {
  CConfig::GetInstance()->isOffline = true;
  standIn.config = CConfig::GetInstance()->ToJson();
  Open(20005, "Viewer");
  view->ExecScript("Viewer.submit()");
  EXPECT_TRUE(Visible("finished"));
  EXPECT_EQ(Text("finishedText"), "답안을 다음 파일에 저장했습니다.");
  EXPECT_EQ(Text("finishedPath"), harness->Folder().Native("offlineResult/result_7.json"));
  EXPECT_EQ(Probe("getComputedStyle(document.getElementById('finishedPath')).wordBreak"), "break-all");
  Screenshot("viewer-offline-finished");
}

// Opened without its paper, the question viewer shows no exam and runs no
// clock; for a known examinee it hands over to the main page, which fetches
// the paper again.
TEST_F(ViewerPageTest, WithoutItsPaperTheQuestionViewerShowsNoExam) {
  host.handlers["navigatePath"] = [](const std::vector<ScriptValue>&) { return ExternalResult::Value({}); };
  std::filesystem::remove(harness->Folder().Native("exam_data/PLAN9/10007/test.json"));
  Open(20005, "Viewer");
  EXPECT_FALSE(Visible("exam"));
  EXPECT_FALSE(Visible("timer"));
  EXPECT_EQ(Text("finishedTitle"), "시험지가 없습니다");
  EXPECT_EQ(Probe("Viewer.tickTimer"), "0");
  EXPECT_TRUE(Packets("state").empty());
  ASSERT_EQ(Calls("navigatePath").size(), 1u);
  EXPECT_EQ(Calls("navigatePath")[0][0], "html/index.html");
  EXPECT_FALSE(ParseJson(platform::AnsiToUtf8(testsupport::ReadFile(SavedState())))["paper"].asBool());
}

// The exam started without its paper: no question page, the examinee told
// why, the proctor's PC told (paper_missing, never state 05), the package
// fetched again; the exam opens once the paper is there.
TEST_F(PagesTest, ExamStartedWithoutItsPaperFetchesItAgainAndOpensOnceItIsThere) {
  host.handlers["navigatePath"] = [](const std::vector<ScriptValue>&) { return ExternalResult::Value({}); };
  ActivatedMainPage();
  Call("onPacketReceived", {R"({"actionType":"command","action":"download_package","params":{"url":"http://127.0.0.1:9/p.bin"}})"});
  Call("onPkgDownloadError", {"패키지 파일 경로가 잘못되었습니다.", "87"});
  view->ExecScript("document.getElementById('dialogOk').click()");
  Call("onPacketReceived", {R"({"actionType":"command","action":"start_exam","params":{"remainSec":600}})"});
  EXPECT_TRUE(Calls("navigatePath").empty());
  ASSERT_EQ(Packets("paper_missing").size(), 1u);
  EXPECT_NE(Packets("paper_missing")[0].find(R"("params":{"suno":"10007"})"), std::string::npos);
  for (const auto& state : Packets("state")) EXPECT_EQ(state.find("\"05\""), std::string::npos) << state;
  // Fetched again from the address the proctor's PC gave.
  ASSERT_EQ(Calls("downloadPkgFile").size(), 2u);
  EXPECT_EQ(Calls("downloadPkgFile")[1], (std::vector<std::string>{"PLAN9", "10007", "http://127.0.0.1:9/p.bin"}));
  EXPECT_TRUE(Visible("screenIdentify"));
  EXPECT_EQ(Text("paperText"), "이 PC에 시험지가 없어 다시 받고 있습니다. 시험지를 받으면 시험이 시작됩니다.");
  EXPECT_TRUE(Visible("dialog"));
  Screenshot("main-no-paper");
  // An unreadable paper is no paper either.
  const std::string exam = harness->Folder().Native("exam_data/PLAN9/10007");
  std::filesystem::create_directories(exam);
  testsupport::WriteFile(exam + "/test.json", "{\"title\":");
  Call("onPkgDownload", {""});
  EXPECT_TRUE(Calls("navigatePath").empty());
  EXPECT_EQ(Packets("download_error").size(), 2u);
  // The paper arrives: the exam opens with the time it was started with.
  testsupport::WriteFile(exam + "/test.json", R"({"title":"t","timeSec":60,"questions":[{"no":1,"type":"short","file":"q1.png"}]})");
  Call("onPkgDownload", {""});
  ASSERT_EQ(Calls("navigatePath").size(), 1u);
  EXPECT_EQ(Calls("navigatePath")[0][0], "viewer/viewer.html");
  EXPECT_EQ(Probe("App.state.remainSec"), "600");
  EXPECT_EQ(Probe("App.state.paper"), "true");
}

// The browser's network process ends (killed here) while the main page gives
// way to the question viewer, a few milliseconds after the start: a load
// that it took with it, never to end, is made again. The exam opens (the
// question viewer sends state 05), and the proctor's commands sent meanwhile
// take effect there: the change of time, then the close.
class NetworkProcessEnd : public ViewerPageTest, public testing::WithParamInterface<int> {};

TEST_P(NetworkProcessEnd, DuringTheSwitchToTheQuestionViewerTheExamStillOpensAndFollowsTheProctor) {
  const platform::fake::RecordingMessageBox boxes;
  ActivatedMainPage();
  QueueFromTheLink(R"({"actionType":"command","action":"start_exam","params":{"remainSec":600}})");
  view->OnHtmlCommand(0, 0);
  ASSERT_EQ(Calls("navigatePath").size(), 1u);
  const auto started = std::chrono::steady_clock::now();
  PumpUntil([&] { return std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(GetParam()); },
            std::chrono::seconds(5));
  ASSERT_GE(bridgetest::KillOwnProcesses("WebKitNetworkPr"), 1);
  QueueFromTheLink(R"({"actionType":"command","action":"change_time","params":{"remainSec":300}})");
  QueueFromTheLink(R"({"actionType":"command","action":"close_viewer","params":{}})");
  auto opened = [&] {
    for (const auto& state : Packets("state")) {
      if (state.find("\"stateCd\":\"05\"") != std::string::npos) return true;
    }
    return false;
  };
  // Beyond two tries of a load that does not end, on a busy machine.
  ASSERT_TRUE(PumpUntil([&] { return opened() && !Calls("close").empty(); }, std::chrono::seconds(120)))
      << "state 05 sent: " << opened() << ", closed: " << Calls("close").size() << "\n"
      << testing::PrintToString(host.errors);
  EXPECT_THAT(host.Logged("App Event"), testing::Contains("remaining time set to 300 s"));
  EXPECT_EQ(Probe("typeof Viewer"), "object");
  EXPECT_EQ(boxes.Count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(MillisecondsAfterTheStart, NetworkProcessEnd, testing::Values(0, 5, 10, 15, 20, 25),
                         [](const testing::TestParamInfo<int>& delay) { return std::to_string(delay.param) + "ms"; });

}  // namespace
