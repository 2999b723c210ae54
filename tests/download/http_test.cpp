// The HTTP layer against the loopback server: answers, failures as WinINet
// codes, the request lines it sends, and the abort check.
#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <memory>
#include <thread>

#include "LoopbackServer.h"
#include "platform/http.h"

namespace http = platform::http;
using downloadtest::LoopbackServer;
using downloadtest::Pattern;
using ::testing::HasSubstr;

namespace {

constexpr DWORD kFlags = http::INTERNET_FLAG_RELOAD | http::INTERNET_FLAG_NO_CACHE_WRITE |
                         http::INTERNET_FLAG_PRAGMA_NOCACHE;

// Reads the whole body in chunks of the given size.
std::string ReadAll(http::HttpFile& file, UINT chunk = 1024) {
  std::string out;
  std::string buffer(chunk, '\0');
  for (;;) {
    // Read returns 0 only at the end of the body; otherwise, as ReadFillsWholeChunksUntilTheLast
    // shows, it fills the whole chunk.
    const UINT n = file.Read(buffer.data(), chunk);
    if (n == 0) break;
    out.append(buffer.data(), n);
  }
  return out;
}

// A port on 127.0.0.1 where nobody listens.
int ClosedPort() {
  // Starts a server only to learn a port, and the destructor stops it on return, so nothing
  // listens on that port afterwards.
  LoopbackServer server;
  return server.Port();
}

// Restores the receive time-out after a test that shortened it.
class ReceiveTimeout {
 public:
  // Saves the global option before changing it, so the destructor restores it even when an
  // assertion ends the test early.
  explicit ReceiveTimeout(DWORD ms) : saved_(http::GetGlobalOption(http::INTERNET_OPTION_RECEIVE_TIMEOUT)) {
    http::SetGlobalOption(http::INTERNET_OPTION_RECEIVE_TIMEOUT, ms);
  }
  ~ReceiveTimeout() { http::SetGlobalOption(http::INTERNET_OPTION_RECEIVE_TIMEOUT, saved_); }

 private:
  DWORD saved_;
};

using HttpLayer = downloadtest::SharedServerTest;

// One request and what it must give: the status, the Content-Length text or none, and the pattern
// length of a 200 body.
struct AnswerCase {
  const char* path;
  DWORD status;
  const char* contentLength;  // nullptr: no such header
  std::size_t bodySize;       // of the pattern; ignored unless status is 200
};

TEST_F(HttpLayer, AnswersGiveStatusLengthAndBody) {
  const AnswerCase cases[] = {
      {"/bytes/5000", 200, "5000", 5000},
      {"/bytes/1024", 200, "1024", 1024},
      {"/nolength/3000", 200, nullptr, 3000},
      {"/empty", 200, "0", 0},
      {"/redirect/3/bytes/100", 200, "100", 100},
      {"/status/404", 404, "11", 0},
      {"/status/500", 500, "11", 0},
      {"/redirect/0/status/404", 404, "11", 0},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.path);
    http::InternetSession session;
    std::unique_ptr<http::HttpFile> file = session.OpenURL(server->Url(c.path), kFlags);
    ASSERT_TRUE(file);
    DWORD status = 0;
    ASSERT_TRUE(file->QueryInfoStatusCode(status));
    EXPECT_EQ(status, c.status);
    char text[32] = {};
    DWORD size = sizeof text;
    // On success QueryInfo writes the header text and sets size to its length without the
    // terminating null, which is why size is compared with strlen.
    const BOOL hasLength = file->QueryInfo(http::HTTP_QUERY_CONTENT_LENGTH, text, size);
    if (c.contentLength) {
      ASSERT_TRUE(hasLength);
      EXPECT_STREQ(text, c.contentLength);
      EXPECT_EQ(size, std::strlen(c.contentLength));
    } else {
      // /nolength sends no Content-Length, so the query fails, yet the whole body still reads.
      EXPECT_FALSE(hasLength);
    }
    // Error bodies are not compared; only their status and their 11-byte length are checked.
    if (c.status == 200) {
      EXPECT_EQ(ReadAll(*file), Pattern(c.bodySize));
    }
  }
}

TEST_F(HttpLayer, ReadFillsWholeChunksUntilTheLast) {
  http::InternetSession session;
  auto file = session.OpenURL(server->Url("/slow/5000/5"), kFlags);
  char buffer[1024];
  std::vector<UINT> sizes;
  for (UINT n; (n = file->Read(buffer, sizeof buffer)) != 0;) sizes.push_back(n);
  // Even when the body arrives slowly, each Read returns a full 1024 bytes until the last: 5000 -
  // 4 * 1024 = 904.
  EXPECT_THAT(sizes, ::testing::ElementsAre(1024u, 1024u, 1024u, 1024u, 904u));
}

TEST_F(HttpLayer, SmallBufferForTheLengthIsRefused) {
  http::InternetSession session;
  auto file = session.OpenURL(server->Url("/bytes/123456"), kFlags);
  char text[4] = {};
  DWORD size = sizeof text;
  EXPECT_FALSE(file->QueryInfo(http::HTTP_QUERY_CONTENT_LENGTH, text, size));
  // When the buffer is too small, size is set to the room needed. "123456" is six characters plus
  // the terminating null, so 7, unlike the success case, which leaves out the null.
  EXPECT_EQ(size, 7u);
}

struct FailureCase {
  std::string url;
  DWORD code;
};

TEST_F(HttpLayer, FailuresCarryWinInetCodes) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/bytes/10";
  const FailureCase cases[] = {
      {"no url at all", http::ERROR_INTERNET_INVALID_URL},
      {"http://", http::ERROR_INTERNET_INVALID_URL},
      {"http://127.0.0.1:99999/x", http::ERROR_INTERNET_INVALID_URL},
      {"foo://127.0.0.1/x", http::ERROR_INTERNET_UNRECOGNIZED_SCHEME},
      {closed, http::ERROR_INTERNET_CANNOT_CONNECT},
      {server->Url("/redirect/15/bytes/10"), http::ERROR_HTTP_REDIRECT_FAILED},
      {server->Url("/absredirect/file:///etc/passwd"), http::ERROR_HTTP_REDIRECT_FAILED},
      {server->Url("/absredirect/ftp://127.0.0.1/x"), http::ERROR_HTTP_REDIRECT_FAILED},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.url);
    http::InternetSession session;
    try {
      session.OpenURL(c.url, kFlags);
      // Reached only if OpenURL returned instead of throwing.
      ADD_FAILURE() << "no exception";
    } catch (const http::InternetException& e) {
      EXPECT_EQ(e.m_dwError, c.code);
    }
  }
}

TEST_F(HttpLayer, BodyShorterThanItsLengthFailsAfterTheBytesReceived) {
  http::InternetSession session;
  auto file = session.OpenURL(server->Url("/length/5000/3000"), kFlags);
  std::string got;
  char buffer[1024];
  DWORD code = 0;
  try {
    for (UINT n; (n = file->Read(buffer, sizeof buffer)) != 0;) got.append(buffer, n);
  } catch (const http::InternetException& e) {
    code = e.m_dwError;
  }
  // The server promises 5000 bytes but sends 3000 and closes. All 3000 bytes are delivered before
  // the aborted-connection error is thrown.
  EXPECT_EQ(code, http::ERROR_INTERNET_CONNECTION_ABORTED);
  EXPECT_EQ(got, Pattern(3000));
}

TEST_F(HttpLayer, OtherSchemesGiveAFileWithoutStatus) {
  for (const char* url : {"ftp://127.0.0.1/x", "file:///etc/passwd", "gopher://127.0.0.1/x"}) {
    SCOPED_TRACE(url);
    http::InternetSession session;
    auto file = session.OpenURL(url, kFlags);
    ASSERT_TRUE(file);
    DWORD status = 0;
    // URLs of other schemes open without throwing, but they have no status code and read as empty.
    EXPECT_FALSE(file->QueryInfoStatusCode(status));
    char buffer[16];
    EXPECT_EQ(file->Read(buffer, sizeof buffer), 0u);
  }
}

TEST_F(HttpLayer, ServerThatSaysNothingTimesOut) {
  // One second keeps the stall test short; the previous time-out comes back when shortWait leaves
  // scope.
  ReceiveTimeout shortWait(1000);
  http::InternetSession session;
  try {
    session.OpenURL(server->Url("/stall"), kFlags);
    ADD_FAILURE() << "no exception";
  } catch (const http::InternetException& e) {
    EXPECT_EQ(e.m_dwError, http::ERROR_INTERNET_TIMEOUT);
  }
}

TEST_F(HttpLayer, AbortCheckEndsAWaitingRead) {
  http::InternetSession session;
  std::atomic<bool> abort{false};
  // The abort check is consulted while a read waits, so flipping the flag from another thread ends
  // a blocked read.
  session.SetAbortCheck([&abort] { return abort.load(); });
  auto file = session.OpenURL(server->Url("/stallbody/2048"), kFlags);
  char buffer[1024];
  // The first 2048 bytes arrive, as the two full reads show; the third read then waits until the
  // flag turns true 200 ms later.
  EXPECT_EQ(file->Read(buffer, sizeof buffer), 1024u);
  EXPECT_EQ(file->Read(buffer, sizeof buffer), 1024u);
  std::thread flip([&abort] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    abort = true;
  });
  DWORD code = 0;
  try {
    file->Read(buffer, sizeof buffer);
  } catch (const http::InternetException& e) {
    code = e.m_dwError;
  }
  flip.join();
  EXPECT_EQ(code, http::ERROR_INTERNET_OPERATION_CANCELLED);
}

TEST_F(HttpLayer, RequestCarriesNoCacheLinesAndTheProgramName) {
  http::InternetSession session("ExamoraTest");
  auto file = session.OpenURL(server->Url("/echo"), kFlags);
  const std::string headers = ReadAll(*file);
  EXPECT_THAT(headers, HasSubstr("Pragma: no-cache"));
  EXPECT_THAT(headers, HasSubstr("Cache-Control: no-cache"));
  EXPECT_THAT(headers, HasSubstr("User-Agent: ExamoraTest"));
  // No proxy-related header may appear in the request the server saw.
  EXPECT_THAT(headers, ::testing::Not(HasSubstr("Proxy")));
}

TEST_F(HttpLayer, ExplicitRequestSendsItsHeaderLines) {
  http::InternetSession session("downloader");
  auto connection = session.GetHttpConnection("127.0.0.1", kFlags, static_cast<http::INTERNET_PORT>(server->Port()));
  auto file = connection->OpenRequest("GET", "/echo", kFlags | http::INTERNET_FLAG_TRANSFER_BINARY);
  // Header lines separated by a newline, even with empty values, must reach the server.
  file->SendRequest("USER_ID: \nUSER_PWD: ");
  DWORD status = 0;
  ASSERT_TRUE(file->QueryInfoStatusCode(status));
  EXPECT_EQ(status, 200u);
  const std::string headers = ReadAll(*file);
  EXPECT_THAT(headers, HasSubstr("USER_ID:"));
  EXPECT_THAT(headers, HasSubstr("USER_PWD:"));
  EXPECT_THAT(headers, HasSubstr("User-Agent: downloader"));
}

struct ParseCase {
  const char* url;
  BOOL ok;
  DWORD service;
  const char* server;
  const char* object;
  http::INTERNET_PORT port;
};

// Fragments and user info are dropped, IPv6 brackets are removed, an empty path becomes "/" and a
// bare query becomes "/?q". Ports default by scheme and are 0 for file and unknown schemes. A
// missing scheme, port 0, a port above 65535, a non-numeric port or an empty host each fail.
TEST(HttpParseUrl, SplitsUrls) {
  const ParseCase cases[] = {
      {"http://host/a/b?x=1", TRUE, http::AFX_INET_SERVICE_HTTP, "host", "/a/b?x=1", 80},
      {"https://host", TRUE, http::AFX_INET_SERVICE_HTTPS, "host", "/", 443},
      {"HTTP://Host:8080/p#frag", TRUE, http::AFX_INET_SERVICE_HTTP, "Host", "/p", 8080},
      {"http://user:pw@host:81/p", TRUE, http::AFX_INET_SERVICE_HTTP, "host", "/p", 81},
      {"http://[::1]:8000/p", TRUE, http::AFX_INET_SERVICE_HTTP, "::1", "/p", 8000},
      {"http://host?q", TRUE, http::AFX_INET_SERVICE_HTTP, "host", "/?q", 80},
      {"ftp://host/f", TRUE, http::AFX_INET_SERVICE_FTP, "host", "/f", 21},
      {"file:///c/x", TRUE, http::AFX_INET_SERVICE_FILE, "", "/c/x", 0},
      {"zzz://host/", TRUE, http::AFX_INET_SERVICE_UNK, "host", "/", 0},
      {"host/path", FALSE, 0, "", "", 0},
      {"http://host:0/", FALSE, 0, "", "", 0},
      {"http://host:70000/", FALSE, 0, "", "", 0},
      {"http://host:8x/", FALSE, 0, "", "", 0},
      {"http:///path", FALSE, 0, "", "", 0},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.url);
    DWORD service = 0;
    std::string server, object;
    http::INTERNET_PORT port = 0;
    ASSERT_EQ(http::ParseURL(c.url, service, server, object, port), c.ok);
    // After a failed parse the outputs are not checked.
    if (!c.ok) continue;
    EXPECT_EQ(service, c.service);
    EXPECT_EQ(server, c.server);
    EXPECT_EQ(object, c.object);
    EXPECT_EQ(port, c.port);
  }
}

TEST(HttpErrors, CurlFailuresMapToWinInetCodes) {
  const std::pair<CURLcode, DWORD> cases[] = {
      {CURLE_OPERATION_TIMEDOUT, 12002}, {CURLE_COULDNT_RESOLVE_HOST, 12007},
      {CURLE_COULDNT_CONNECT, 12029},    {CURLE_RECV_ERROR, 12030},
      {CURLE_PARTIAL_FILE, 12030},       {CURLE_SEND_ERROR, 12031},
      {CURLE_URL_MALFORMAT, 12005},      {CURLE_TOO_MANY_REDIRECTS, 12156},
      {CURLE_GOT_NOTHING, 12152},        {CURLE_PEER_FAILED_VERIFICATION, 12045},
      {CURLE_SSL_CONNECT_ERROR, 12157},  {CURLE_ABORTED_BY_CALLBACK, 12017},
      {CURLE_OUT_OF_MEMORY, 8},          {CURLE_FTP_WEIRD_PASV_REPLY, 12004},
  };
  for (const auto& [curl, code] : cases) {
    EXPECT_EQ(http::CurlResultToWinInetError(curl, false), code) << curl;
  }
  EXPECT_EQ(http::CurlResultToWinInetError(CURLE_UNSUPPORTED_PROTOCOL, false), 12006u);
  // The boolean changes only the mapping of an unsupported protocol: 12006 when false, and when
  // true the same 12156 that too many redirects maps to.
  EXPECT_EQ(http::CurlResultToWinInetError(CURLE_UNSUPPORTED_PROTOCOL, true), 12156u);
}

}  // namespace
