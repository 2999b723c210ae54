// The download job with the downloader's request step, against the loopback
// server.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DownloaderDlg.h"
#include "HttpDownloadJob.h"
#include "LoopbackServer.h"
#include "TestSupport.h"
#include "platform/http.h"
#include "platform/window.h"

namespace {

using downloadtest::LoopbackServer;
using namespace std::chrono_literals;

struct Outcome {
  DWORD code = 0xFFFFFFFF;
  std::string body;
};

// Downloads the URL with the downloader's job into a temporary file.
Outcome Download(const std::string& url) {
  testsupport::TempDir dir;
  Outcome outcome;
  bool done = false;
  HWND owner = platform::CreateWindow(nullptr, "Owner", "", [&](HWND, UINT message, WPARAM wParam, LPARAM) -> LRESULT {
    if (message == downloader::WM_INSTALLER_DOWNLOAD_DONE) {
      outcome.code = static_cast<DWORD>(wParam);
      done = true;
    }
    return 1;
  });
  {
    CHttpDownloadJob job(CHttpDownloadJob::ExplicitRequest("", ""));
    const DWORD start = job.Start(url, dir.Ansi("setup.exe"), owner, downloader::WM_INSTALLER_DOWNLOAD_PROGRESS,
                                  downloader::WM_INSTALLER_DOWNLOAD_DONE);
    if (start != ERROR_SUCCESS) {
      outcome.code = start;
    } else {
      EXPECT_TRUE(platform::WaitServingMessages([&] { return done; }, 60s)) << url;
    }
    job.Close();
  }
  platform::DestroyWindow(owner);
  if (testsupport::Exists(dir.Native("setup.exe"))) outcome.body = testsupport::ReadFile(dir.Native("setup.exe"));
  return outcome;
}

using DownloaderRequest = downloadtest::SharedServerTest;

TEST_F(DownloaderRequest, TheTwoHeaderLinesArriveEvenEmpty) {
  const Outcome outcome = Download(server->Url("/echo"));
  EXPECT_EQ(outcome.code, ERROR_SUCCESS);
  EXPECT_NE(outcome.body.find("\nUSER_ID: \n"), std::string::npos) << outcome.body;
  EXPECT_NE(outcome.body.find("\nUSER_PWD: \n"), std::string::npos) << outcome.body;
  EXPECT_NE(outcome.body.find("Cache-Control: no-cache"), std::string::npos) << outcome.body;
  EXPECT_NE(outcome.body.find("Pragma: no-cache"), std::string::npos) << outcome.body;
  EXPECT_EQ(CHttpDownloadJob::ExplicitRequestHeaders("", ""), "USER_ID: \nUSER_PWD: ");
  EXPECT_EQ(CHttpDownloadJob::ExplicitRequestHeaders("kim", "pw"), "USER_ID: kim\nUSER_PWD: pw");
}

// Outcomes of the request step: an https URL never goes out in plain text,
// whatever its port (the loopback server speaks plain HTTP only, so TLS fails).
TEST_F(DownloaderRequest, OutcomesAndTlsByScheme) {
  const std::string port = std::to_string(server->Port());
  struct Case {
    std::string url;
    DWORD code;
  };
  const std::vector<Case> cases = {
      {server->Url("/bytes/5000"), ERROR_SUCCESS},
      {server->Url("/status/404"), ERROR_INVALID_PARAMETER},  // any status but 200
      {"127.0.0.1:" + port + "/bytes/10", ERROR_INVALID_PARAMETER},  // no scheme: cannot be split
      {"https://127.0.0.1:" + port + "/bytes/10", platform::http::ERROR_INTERNET_SECURITY_CHANNEL_ERROR},
  };
  for (const Case& c : cases) {
    const Outcome outcome = Download(c.url);
    if (c.code == platform::http::ERROR_INTERNET_SECURITY_CHANNEL_ERROR) {
      // Which TLS failure code depends on how the handshake breaks; what
      // matters is that it failed.
      EXPECT_NE(outcome.code, ERROR_SUCCESS) << c.url;
      EXPECT_EQ(outcome.body, "") << c.url;
    } else {
      EXPECT_EQ(outcome.code, c.code) << c.url;
    }
  }
  EXPECT_EQ(Download(server->Url("/bytes/5000")).body, downloadtest::Pattern(5000));
}

}  // namespace
