// Package and file downloads in a real browser view with a recording page:
// the whole road of an exam package (public key, key wrapped by openssl,
// package encrypted by openssl and served from loopback, decrypted, unpacked),
// the failures the page hears of, unzipFile and the examinee's folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ChildView.h"
#include "ExamData.h"
#include "HostDispatch.h"
#include "HttpDownloadJob.h"
#include "LoopbackServer.h"
#include "TestSupport.h"
#include "Utilities.h"
#include "platform/fake_browser.h"
#include "platform/fs.h"
#include "platform/settings.h"
#include "platform/window.h"

using downloadtest::LoopbackServer;
using downloadtest::Pattern;
using platform::ScriptValue;
using testsupport::Exists;
using testsupport::ProgramFolder;
using testsupport::ReadFile;
int Shell(const std::string& command) { return testsupport::Run(command); }
using testsupport::RunOutput;
using testsupport::TempDir;
using testsupport::WriteFile;
using namespace std::chrono_literals;

namespace {

using testsupport::Hex;
using testsupport::Q;

const char kPackageError[] = "패키지 파일 경로가 잘못되었습니다.";
const char kFileError[] = "파일 경로가 잘못되었습니다.";
const char kKey[] = "0123456789abcdef";

// The package's archive, made by Python's zipfile.
void MakeArchive(const std::string& path) {
  const std::string script =
      "import random,sys,zipfile\n"
      "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
      "z.writestr('test.json','{\"paper\":\"A\"}')\n"
      "z.writestr('img/q1.png',random.Random(5).randbytes(20000),compress_type=zipfile.ZIP_STORED)\n"
      "z.writestr('img/empty.txt','')\n"
      "z.close()\n";
  WriteFile(path + ".py", script);
  ASSERT_EQ(Shell("python3 " + Q(path + ".py") + " " + Q(path)), 0);
}

// Files served by the loopback server, made once.
class Served {
 public:
  Served() {
    MakeArchive(dir.Native("package.zip"));
    Encrypt("package.zip", kKey, "package.enc");
    server = std::make_unique<LoopbackServer>(dir.Native());
  }
  void Encrypt(const std::string& in, const std::string& key, const std::string& out) {
    ASSERT_EQ(Shell("openssl enc -aes-" + std::to_string(key.size() * 8) + "-ecb -K " + Hex(key) + " -in " +
                  Q(dir.Native(in)) + " -out " + Q(dir.Native(out))),
              0);
  }
  TempDir dir;
  std::unique_ptr<LoopbackServer> server;
};

// Made on first use; the server ends with the program.
Served& Files() {
  static Served served;
  return served;
}

std::string Url(const std::string& path) { return Files().server->Url(path); }

platform::ExternalResult CallHost(CChildView& view, const std::string& method, const std::vector<std::string>& args) {
  std::vector<ScriptValue> values;
  for (const std::string& a : args) values.push_back(ScriptValue::String(a));
  return DispatchHostCall(view, method, values);
}

// Gives the view the package key the way the proctor's PC does: wrapped by
// openssl under the public key that getPublicKey hands out.
void GiveKeyTo(CChildView& view, const TempDir& tmp, const std::string& key) {
  const platform::ExternalResult publicKey = CallHost(view, "getPublicKey", {});
  ASSERT_TRUE(publicKey.ok);
  WriteFile(tmp.Native("pub.b64"), publicKey.value.text);
  ASSERT_EQ(Shell("openssl base64 -d -A -in " + Q(tmp.Native("pub.b64")) + " -out " + Q(tmp.Native("pub.der"))), 0);
  WriteFile(tmp.Native("key.txt"), key);
  ASSERT_EQ(Shell("openssl pkeyutl -encrypt -pubin -keyform DER -inkey " + Q(tmp.Native("pub.der")) + " -in " +
                Q(tmp.Native("key.txt")) + " -pkeyopt rsa_padding_mode:pkcs1 -out " + Q(tmp.Native("w.bin"))),
            0);
  const std::string wrapped = RunOutput("openssl base64 -A -in " + Q(tmp.Native("w.bin")));
  const platform::ExternalResult unwrapped = CallHost(view, "decryptAESKey", {wrapped});
  ASSERT_TRUE(unwrapped.ok);
  ASSERT_EQ(unwrapped.value.text, key);
}

class ViewDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    savedDirectory = std::filesystem::current_path();
    view = testsupport::MakeFakeView(page);
  }
  void TearDown() override {
    view.reset();
    std::filesystem::current_path(savedDirectory);
  }

  platform::ExternalResult Call(const std::string& method, const std::vector<std::string>& args) {
    return CallHost(*view, method, args);
  }

  void GiveKey(const std::string& key) { GiveKeyTo(*view, tmp, key); }

  bool WaitCalls(const std::string& function, std::size_t count = 1) {
    return platform::WaitServingMessages([&] { return page->CallsOf(function).size() >= count; }, 60s);
  }
  std::vector<std::string> ArgsOf(const std::string& function) {
    std::vector<std::string> out;
    for (const auto& call : page->CallsOf(function)) out.push_back(call.args.empty() ? "<none>" : call.args[0]);
    return out;
  }
  std::string Examinee(const std::string& rest = "") { return program.Native("exam_data/" + rest); }

  ProgramFolder program;
  TempDir tmp;
  platform::FakeBrowserControl* page = nullptr;
  std::unique_ptr<CChildView> view;
  std::filesystem::path savedDirectory;
};

TEST_F(ViewDownload, WholeRoadOfAnExamPackage) {
  GiveKey(kKey);
  const platform::ExternalResult r = Call("downloadPkgFile", {"P1", "S2", Url("/files/package.enc")});
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_TRUE(WaitCalls("onPkgDownload"));
  EXPECT_EQ(ArgsOf("onPkgDownload"), std::vector<std::string>{program.Ansi() + "\\exam_data\\P1\\S2\\package.bin"});
  EXPECT_TRUE(page->CallsOf("onPkgDownloadError").empty());
  EXPECT_EQ(ReadFile(Examinee("P1/S2/test.json")), "{\"paper\":\"A\"}");
  EXPECT_EQ(std::filesystem::file_size(Examinee("P1/S2/img/q1.png")), 20000u);
  EXPECT_TRUE(Exists(Examinee("P1/S2/img/empty.txt")));
  EXPECT_FALSE(Exists(Examinee("P1/S2/package.bin")));
  EXPECT_FALSE(Exists(Examinee("P1/S2/package.zip")));
  EXPECT_EQ(platform::fs::GetCurrentDirectory(), GetModulePath());
}

TEST_F(ViewDownload, FailedPackageDownloadsReachThePage) {
  Files().Encrypt("package.zip", "fedcba9876543210", "otherkey.enc");
  WriteFile(Files().dir.Native("notzip.txt"), "decrypts well, but is no archive");
  Files().Encrypt("notzip.txt", kKey, "notzip.enc");
  struct Case {
    const char* what;
    const char* path;
    bool packageStays;  // a failed transfer leaves its file; a failed decryption does not
    const char* reason;  // the page's second argument: what failed
  };
  const Case cases[] = {
      {"server answers 404", "/status/404", true, "87"},
      {"transfer cut short", "/length/5000/1000", true, "12030"},
      {"wrong package key", "/files/otherkey.enc", false, "decrypt"},
      {"package not encrypted", "/files/package.zip", false, "decrypt"},
      {"package holds no archive", "/files/notzip.enc", false, "unpack"},
  };
  GiveKey(kKey);
  std::size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Call("downloadPkgFile", {"P1", "S2", Url(c.path)}).ok);
    ASSERT_TRUE(WaitCalls("onPkgDownloadError", ++n));
    EXPECT_EQ(ArgsOf("onPkgDownloadError").back(), kPackageError);
    EXPECT_EQ(page->CallsOf("onPkgDownloadError").back().args, (std::vector<std::string>{kPackageError, c.reason}));
    EXPECT_EQ(Exists(Examinee("P1/S2/package.bin")), c.packageStays);
    EXPECT_FALSE(Exists(Examinee("P1/S2/package.zip")));
    EXPECT_FALSE(Exists(Examinee("P1/S2/test.json")));
  }
  EXPECT_TRUE(page->CallsOf("onPkgDownload").empty());
}

// Paths past the 259 characters of old Windows are the system's to refuse:
// a package unpacks in a deep program folder as anywhere else.
TEST(ViewDownloadDeep, APackageUnpacksUnderADeepProgramFolder) {
  TempDir root;
  std::string deep = root.Native();
  while (deep.size() < 400) deep += "/folder-of-some-depth";
  std::filesystem::create_directories(deep);
  WriteFile(deep + "/Examora", "");
  platform::GetSettings().programFile = deep + "/Examora";
  ResetModulePathForTesting();
  const std::filesystem::path savedDirectory = std::filesystem::current_path();
  {
    platform::FakeBrowserControl* page = nullptr;
    auto view = testsupport::MakeFakeView(page);
    GiveKeyTo(*view, root, kKey);
    ASSERT_TRUE(CallHost(*view, "downloadPkgFile", {"P1", "S2", Url("/files/package.enc")}).ok);
    ASSERT_TRUE(platform::WaitServingMessages(
        [&] { return !page->CallsOf("onPkgDownload").empty() || !page->CallsOf("onPkgDownloadError").empty(); }, 60s));
    EXPECT_EQ(page->CallsOf("onPkgDownload").size(), 1u);
    EXPECT_EQ(ReadFile(deep + "/exam_data/P1/S2/test.json"), "{\"paper\":\"A\"}");
    EXPECT_EQ(std::filesystem::file_size(deep + "/exam_data/P1/S2/img/q1.png"), 20000u);
  }
  std::filesystem::current_path(savedDirectory);
  platform::GetSettings().programFile.clear();
  ResetModulePathForTesting();
}

TEST_F(ViewDownload, PackageBeforeAnyKeyIsAFailure) {
  ASSERT_TRUE(Call("downloadPkgFile", {"P1", "S2", Url("/files/package.enc")}).ok);
  ASSERT_TRUE(WaitCalls("onPkgDownloadError"));
  EXPECT_FALSE(Exists(Examinee("P1/S2/package.bin")));
  EXPECT_FALSE(Exists(Examinee("P1/S2/test.json")));
}

TEST_F(ViewDownload, FolderNamesThatCouldLeaveExamDataAreRefused) {
  GiveKey(kKey);
  const std::pair<const char*, const char*> cases[] = {
      {"..", "S2"},  {"P1", ".."},     {"..\\..", "x"}, {"a/b", "S2"}, {"P1", "c\\d"}, {"C:", "S2"},
      {"", "S2"},    {"P1", ""},       {".", "S2"},     {"P1", "a:b"}, {"P1", "*"},    {"P1", "a\tb"},
  };
  std::size_t n = 0;
  for (const auto& [plan, suno] : cases) {
    SCOPED_TRACE(std::string(plan) + " / " + suno);
    ASSERT_TRUE(Call("downloadPkgFile", {plan, suno, Url("/files/package.enc")}).ok);
    ASSERT_TRUE(WaitCalls("onPkgDownloadError", ++n));
    EXPECT_EQ(ArgsOf("onPkgDownloadError").back(), kPackageError);
  }
  EXPECT_FALSE(Exists(Examinee()));
  EXPECT_TRUE(page->CallsOf("onPkgDownload").empty());
  // A Korean examinee number is a proper folder name.
  ASSERT_TRUE(Call("downloadPkgFile", {"P1", "수험번호7", Url("/files/package.enc")}).ok);
  ASSERT_TRUE(WaitCalls("onPkgDownload"));
  EXPECT_TRUE(Exists(Examinee("P1/수험번호7/test.json")));
}

// exam_data is writable for every examinee account, so anyone may plant a
// link there. The whole road of a package (download, decryption, unpacking)
// and a file download never write through one: the step fails, the page
// hears of it, and what the link leads to stays as it was.
TEST_F(ViewDownload, LinksPlantedInTheExamDataAreNeverWrittenThrough) {
  GiveKey(kKey);
  const std::string outside = tmp.Native("outside");
  std::filesystem::create_directories(outside + "/folder");
  struct Case {
    const char* what;
    const char* link;    // under exam_data
    const char* target;  // under the outside folder
    const char* suno;    // the package's examinee, or "" for a file download to `file`
    const char* file;
  };
  const Case cases[] = {
      {"package.bin", "P1/S1/package.bin", "bin.txt", "S1", ""},
      {"package.zip", "P1/S2/package.zip", "zip.txt", "S2", ""},
      {"an entry of the package", "P1/S3/test.json", "json.txt", "S3", ""},
      {"a folder of the package", "P1/S4/img", "folder", "S4", ""},
      {"the examinee's folder", "P1/S5", "folder", "S5", ""},
      {"a downloaded file", "P1/S6/video.mp4", "video.txt", "", "P1/S6/video.mp4"},
      {"a downloaded file's folder", "P1/S7", "folder", "", "P1/S7/video.mp4"},
  };
  std::size_t packageErrors = 0;
  std::size_t fileErrors = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string target = outside + "/" + c.target;
    if (!std::filesystem::is_directory(target)) WriteFile(target, "outside");
    const std::string link = Examinee(c.link);
    std::filesystem::create_directories(std::filesystem::path(link).parent_path());
    std::filesystem::create_symlink(target, link);
    if (*c.suno) {
      ASSERT_TRUE(Call("downloadPkgFile", {"P1", c.suno, Url("/files/package.enc")}).ok);
      ASSERT_TRUE(WaitCalls("onPkgDownloadError", ++packageErrors));
    } else {
      const std::string path = program.Ansi() + "\\exam_data\\" + c.file;
      ASSERT_TRUE(Call("downloadFile", {path, Url("/bytes/5000")}).ok);
      ASSERT_TRUE(WaitCalls("onFileDownloadError", ++fileErrors));
    }
    // Nothing was written through the link.
    if (std::filesystem::is_directory(target)) {
      EXPECT_TRUE(std::filesystem::is_empty(target));
    } else {
      EXPECT_EQ(ReadFile(target), "outside");
    }
  }
  EXPECT_TRUE(page->CallsOf("onPkgDownload").empty());
  EXPECT_TRUE(page->CallsOf("onFileDownload").empty());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside), std::filesystem::directory_iterator()), 5);
}

TEST_F(ViewDownload, ExamDataFolderNames) {
  const std::string root = GetModulePath() + "\\exam_data\\";
  const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
      {{"P1", "S2"}, "P1\\S2\\"},   {{"..", "x"}, "__\\x\\"},       {{"a/b", "c\\d"}, "a_b\\c_d\\"},
      {{"", "."}, "_\\_\\"},        {{"C:", "s"}, "C_\\s\\"},        {{"...", "a b"}, "...\\a b\\"},
  };
  for (const auto& [args, expected] : cases) {
    EXPECT_EQ(GetExamDataDir(args.first, args.second), root + expected);
  }
  for (const char* safe : {"P1", "20240101", "...", "a b", "x.y"}) EXPECT_TRUE(IsSafeExamDataName(safe)) << safe;
  for (const char* unsafe : {"", ".", "..", "a\\b", "a/b", "c:", "a?", "a|b", "<a>", "\"q\""}) {
    EXPECT_FALSE(IsSafeExamDataName(unsafe)) << unsafe;
  }
  // A folder's name holds at most 255 bytes on disk, where the code page's
  // two bytes of a Korean character become three.
  const std::string hangul = Utf8ToAnsi("가");
  const std::pair<std::string, bool> lengths[] = {
      {std::string(255, 'P'), true},
      {std::string(256, 'P'), false},
      {[&] { std::string s; for (int i = 0; i < 85; ++i) s += hangul; return s; }(), true},   // 170 bytes, 255 on disk
      {[&] { std::string s; for (int i = 0; i < 86; ++i) s += hangul; return s; }(), false},  // 172 bytes, 258 on disk
  };
  for (const auto& [name, safe] : lengths) EXPECT_EQ(IsSafeExamDataName(name), safe) << name.size();
}

TEST_F(ViewDownload, DoneMessagesWithFailuresReachThePage) {
  const HWND hwnd = view->GetSafeHwnd();
  WriteFile(Examinee("P1/S2/package.bin"), "partial");
  for (const DWORD code : {1223u, 87u, 12029u}) {
    platform::PostMessage(hwnd, WM_PKG_DOWNLOAD_DONE, code, 0);
    platform::PostMessage(hwnd, WM_FILE_DOWNLOAD_DONE, code, 0);
  }
  ASSERT_TRUE(WaitCalls("onPkgDownloadError", 3));
  ASSERT_TRUE(WaitCalls("onFileDownloadError", 3));
  EXPECT_EQ(ArgsOf("onPkgDownloadError"), std::vector<std::string>(3, kPackageError));
  EXPECT_EQ(ArgsOf("onFileDownloadError"), std::vector<std::string>(3, kFileError));
  EXPECT_EQ(ReadFile(Examinee("P1/S2/package.bin")), "partial");
  // The view never cancels a download.
  for (const UINT message : {WM_PKG_DOWNLOAD_PROGRESS, WM_FILE_DOWNLOAD_PROGRESS}) {
    EXPECT_EQ(platform::SendMessage(hwnd, message, 0, 50), 1);
  }
}

TEST_F(ViewDownload, SingleFileDownloads) {
  std::filesystem::current_path(tmp.Native());
  const std::string video = program.Ansi() + "\\sign\\video\\q1.mp4";
  ASSERT_TRUE(Call("downloadFile", {video, Url("/bytes/50000")}).ok);
  ASSERT_TRUE(WaitCalls("onFileDownload"));
  EXPECT_EQ(ArgsOf("onFileDownload"), std::vector<std::string>{""});
  EXPECT_EQ(ReadFile(program.Native("sign/video/q1.mp4")), Pattern(50000));
  EXPECT_EQ(platform::fs::GetCurrentDirectory(), GetModulePath());

  // A failed transfer, and a request the job refuses (no path).
  ASSERT_TRUE(Call("downloadFile", {program.Ansi() + "\\sign\\q2.mp4", Url("/status/404")}).ok);
  ASSERT_TRUE(Call("downloadFile", {"", Url("/bytes/10")}).ok);
  ASSERT_TRUE(WaitCalls("onFileDownloadError", 2));
  EXPECT_EQ(ArgsOf("onFileDownloadError"), std::vector<std::string>(2, kFileError));
  EXPECT_EQ(page->CallsOf("onFileDownload").size(), 1u);
}

// The files the viewer and the pages keep in the examinee's folder are no
// download's target, whatever the case of their names or the separators: a
// download to data.sav that the server answers with 404 would otherwise have
// emptied the saved state. The page hears why (its error function with
// "reserved_name", which it passes on to the proctor), the pages' log says
// which path, and the file stays as it was. Names that only resemble them
// download as any other.
TEST_F(ViewDownload, TheViewersOwnFilesAreNoDownloadTargets) {
  const std::string folder = program.Ansi() + "\\exam_data\\P1\\S2\\";
  ASSERT_TRUE(Call("setLogPath", {program.Ansi() + "\\exam_data\\P1\\L\\log\\vwr_log.txt"}).ok);
  struct Case {
    const char* name;  // as the page joins it to the examinee's folder
    const char* disk;  // what stands there (a folder when it ends with '/')
  };
  const Case kept[] = {
      {"data.sav", "data.sav"},
      {"DATA.SAV", "DATA.SAV"},
      {"Data.Sav", "data.sav"},
      {"data.sav.RESERVE", "data.sav.reserve"},
      {"package.bin", "package.bin"},
      {"Package.Zip", "package.zip"},
      {"test.json", "test.json"},
      {"TEST_HWP.JSON", "test_hwp.json"},
      {"user.json", "user.json"},
      {"offline.zip", "offline.zip"},
      {"log", "log/"},
      {"log\\vwr_log.txt", "log/vwr_log.txt"},
      {"log/VWR_LOG.TXT", "log/vwr_log.txt"},
      {"result_7.json", "result_7.json"},
      {".data.sav.1A2B3C4D.new", ".data.sav.1A2B3C4D.new"},
      {".result_7.json.1A2B3C4D.NEW", ".result_7.json.1A2B3C4D.NEW"},
  };
  std::size_t refused = 0;
  for (const Case& c : kept) {
    SCOPED_TRACE(c.name);
    const std::string disk = Examinee(std::string("P1/S2/") + c.disk);
    const bool folderThere = disk.back() == '/';
    if (folderThere) std::filesystem::create_directories(disk);
    else if (!Exists(disk)) WriteFile(disk, "kept");
    ASSERT_TRUE(Call("downloadFile", {folder + c.name, Url("/status/404")}).ok);
    ASSERT_TRUE(WaitCalls("onFileDownloadError", ++refused));
    EXPECT_EQ(page->CallsOf("onFileDownloadError").back().args, (std::vector<std::string>{kFileError, "reserved_name"}));
    if (folderThere) {
      EXPECT_TRUE(std::filesystem::is_directory(disk));
    } else {
      EXPECT_EQ(ReadFile(disk), "kept");
    }
  }
  const std::string lines = ReadFile(Examinee("P1/L/log/vwr_log.txt"));
  std::size_t logged = 0;
  for (std::size_t at = 0; (at = lines.find("downloadFile refused: " + folder, at)) != std::string::npos; ++at) ++logged;
  EXPECT_EQ(logged, refused);
  EXPECT_NE(lines.find(folder + "DATA.SAV names a file the viewer keeps"), std::string::npos);

  const char* const downloadable[] = {"data.sav.mp4", "mydata.sav", "test.json.mp4", "result.json",
                                      "video.new",    "logs",       ".hidden.mp4"};
  std::size_t fetched = 0;
  for (const char* name : downloadable) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(Call("downloadFile", {folder + name, Url("/bytes/100")}).ok);
    ASSERT_TRUE(WaitCalls("onFileDownload", ++fetched));
    EXPECT_EQ(ReadFile(Examinee(std::string("P1/S2/") + name)), Pattern(100));
  }
  EXPECT_EQ(page->CallsOf("onFileDownloadError").size(), refused);
}

TEST_F(ViewDownload, EachPackageCompletionKeepsItsOwnRequest) {
  GiveKey(kKey);
  // The first package trickles in; the second request waits for the job and
  // serves the first one's completion meanwhile.
  ASSERT_TRUE(Call("downloadPkgFile", {"P1", "A", Url("/slowfiles/5/package.enc")}).ok);
  ASSERT_TRUE(Call("downloadPkgFile", {"P1", "B", Url("/files/package.enc")}).ok);
  ASSERT_TRUE(WaitCalls("onPkgDownload", 2));
  const std::string base = program.Ansi() + "\\exam_data\\P1\\";
  EXPECT_EQ(ArgsOf("onPkgDownload"), (std::vector<std::string>{base + "A\\package.bin", base + "B\\package.bin"}));
  EXPECT_TRUE(Exists(Examinee("P1/A/test.json")));
  EXPECT_TRUE(Exists(Examinee("P1/B/test.json")));
}

TEST_F(ViewDownload, ARunThatNeverStartedItsTransferIsDroppedAndReported) {
  GiveKey(kKey);
  CHttpDownloadJob::FailNextTransferThreadStartForTesting();
  ASSERT_TRUE(Call("downloadPkgFile", {"P1", "A", Url("/files/package.enc")}).ok);
  ASSERT_TRUE(WaitCalls("onPkgDownloadError"));
  ASSERT_TRUE(Call("downloadPkgFile", {"P1", "B", Url("/files/package.enc")}).ok);
  ASSERT_TRUE(WaitCalls("onPkgDownload"));
  EXPECT_EQ(ArgsOf("onPkgDownload"), std::vector<std::string>{program.Ansi() + "\\exam_data\\P1\\B\\package.bin"});
  EXPECT_TRUE(Exists(Examinee("P1/B/test.json")));
  EXPECT_FALSE(Exists(Examinee("P1/A/test.json")));
}

TEST_F(ViewDownload, UnzipFileTargets) {
  MakeArchive(program.Native("exam_data/offline.zip"));
  MakeArchive(tmp.Native("a.zip.d/b.zip"));
  MakeArchive(program.Native("exam_data/rel.zip"));
  MakeArchive(tmp.Native("plain.arc"));
  struct Case {
    std::string archive;
    std::string unpacked;  // native folder that must hold the entries ("" = none)
  };
  const Case cases[] = {
      {program.Ansi() + "\\exam_data\\offline.zip", program.Native("exam_data/offline")},
      {tmp.Ansi() + "\\a.zip.d\\b.zip", tmp.Native("a")},
      {"exam_data\\rel.zip", program.Native("exam_data/rel")},
      {tmp.Ansi() + "\\plain.arc", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    platform::fs::SetCurrentDirectory(GetModulePath());
    ASSERT_TRUE(Call("unzipFile", {c.archive}).ok);
    if (!c.unpacked.empty()) {
      EXPECT_EQ(ReadFile(c.unpacked + "/test.json"), "{\"paper\":\"A\"}");
      EXPECT_EQ(std::filesystem::file_size(c.unpacked + "/img/q1.png"), 20000u);
    }
    EXPECT_EQ(platform::fs::GetCurrentDirectory(), GetModulePath());
  }
  EXPECT_FALSE(Exists(tmp.Native("plain.arc.d")));
  EXPECT_FALSE(Exists(program.Native("test.json")));
  EXPECT_TRUE(Exists(program.Native("exam_data/offline.zip")));
  EXPECT_TRUE(page->Calls().empty());
}

}  // namespace
