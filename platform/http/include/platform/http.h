// HTTP requests the way the viewer and the downloader make them: an internet
// session that opens a URL (or an explicit connection and request) and an HTTP
// file that is read in chunks, with failures thrown as InternetException
// carrying the WinINet error code that Windows would report. The backend is
// libcurl.
//
// What the session does on its own:
//  - redirects (301, 302, 303, 307, 308) are followed, up to 10 in a row,
//    between http and https only; a redirect from https down to http fails
//    (ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR);
//  - no proxy is ever used (the viewer switches the system proxy off);
//  - https is checked against the system's certificate store;
//  - a connection that cannot be made within the connect time-out fails with
//    ERROR_INTERNET_TIMEOUT, and so does a transfer during which no byte
//    arrives for the receive time-out (process-wide options, below);
//  - Read fills the whole buffer unless the body ends, as a synchronous
//    InternetReadFile does; a body that ends before its Content-Length fails
//    with ERROR_INTERNET_CONNECTION_ABORTED once the bytes received are read.
//
// Linux addition: an abort check (SetAbortCheck) that the session consults
// at least every 100 ms while it waits for the network. Once it answers true
// the waiting call throws ERROR_INTERNET_OPERATION_CANCELLED, so a stuck
// transfer can be ended without killing its thread.
//
// Objects of this layer are used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace platform::http {

using INTERNET_PORT = std::uint16_t;

// Request flags (the WinINet values).
constexpr DWORD INTERNET_FLAG_RELOAD = 0x80000000;
constexpr DWORD INTERNET_FLAG_NO_CACHE_WRITE = 0x04000000;
constexpr DWORD INTERNET_FLAG_SECURE = 0x00800000;
constexpr DWORD INTERNET_FLAG_PRAGMA_NOCACHE = 0x00000100;
constexpr DWORD INTERNET_FLAG_TRANSFER_BINARY = 0x00000002;

// Header queries.
constexpr DWORD HTTP_QUERY_CONTENT_LENGTH = 5;
constexpr DWORD HTTP_QUERY_STATUS_CODE = 19;

// Process-wide options, in milliseconds (InternetSetOption without a handle).
constexpr DWORD INTERNET_OPTION_CONNECT_TIMEOUT = 2;
constexpr DWORD INTERNET_OPTION_RECEIVE_TIMEOUT = 6;
constexpr DWORD kDefaultConnectTimeoutMs = 60000;
constexpr DWORD kDefaultReceiveTimeoutMs = 60000;

// Service types of ParseURL (the AFX_INET_SERVICE values).
constexpr DWORD AFX_INET_SERVICE_FTP = 1;
constexpr DWORD AFX_INET_SERVICE_GOPHER = 2;
constexpr DWORD AFX_INET_SERVICE_HTTP = 3;
constexpr DWORD AFX_INET_SERVICE_HTTPS = 4107;
constexpr DWORD AFX_INET_SERVICE_FILE = 4108;
constexpr DWORD AFX_INET_SERVICE_UNK = 4111;

constexpr INTERNET_PORT INTERNET_DEFAULT_HTTP_PORT = 80;
constexpr INTERNET_PORT INTERNET_DEFAULT_HTTPS_PORT = 443;

// WinINet error codes that this layer reports.
constexpr DWORD ERROR_INTERNET_TIMEOUT = 12002;
constexpr DWORD ERROR_INTERNET_INTERNAL_ERROR = 12004;
constexpr DWORD ERROR_INTERNET_INVALID_URL = 12005;
constexpr DWORD ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006;
constexpr DWORD ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
constexpr DWORD ERROR_INTERNET_OPERATION_CANCELLED = 12017;
constexpr DWORD ERROR_INTERNET_INCORRECT_HANDLE_STATE = 12019;
constexpr DWORD ERROR_INTERNET_CANNOT_CONNECT = 12029;
constexpr DWORD ERROR_INTERNET_CONNECTION_ABORTED = 12030;
constexpr DWORD ERROR_INTERNET_CONNECTION_RESET = 12031;
constexpr DWORD ERROR_INTERNET_SEC_CERT_DATE_INVALID = 12037;
constexpr DWORD ERROR_INTERNET_SEC_CERT_CN_INVALID = 12038;
constexpr DWORD ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR = 12040;
constexpr DWORD ERROR_INTERNET_INVALID_CA = 12045;
constexpr DWORD ERROR_HTTP_HEADER_NOT_FOUND = 12150;
constexpr DWORD ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152;
constexpr DWORD ERROR_HTTP_REDIRECT_FAILED = 12156;
constexpr DWORD ERROR_INTERNET_SECURITY_CHANNEL_ERROR = 12157;
constexpr DWORD ERROR_INTERNET_DECODING_FAILED = 12175;

// Thrown by the operations below; m_dwError is never 0 when this layer throws.
class InternetException {
 public:
  explicit InternetException(DWORD error) : m_dwError(error) {}
  DWORD m_dwError;
};

// Sets a process-wide option; later requests use it. FALSE for an unknown option.
BOOL SetGlobalOption(DWORD option, DWORD value);
DWORD GetGlobalOption(DWORD option);

// Splits a URL into service type, server, object (path and query, "/" when
// empty) and port (the scheme's default when none is given). FALSE when the
// text is no URL (no "scheme://server").
BOOL ParseURL(std::string_view url, DWORD& serviceType, std::string& server, std::string& object,
              INTERNET_PORT& port);

// The WinINet code for a libcurl result code (CURLcode). afterRedirect: the
// failure came while following a redirect. (A refused redirect from https
// down to http is told apart by the request itself.)
DWORD CurlResultToWinInetError(int curlCode, bool afterRedirect);

class InternetSession;

// One HTTP request and its answer.
class HttpFile {
 public:
  ~HttpFile();
  HttpFile(const HttpFile&) = delete;
  HttpFile& operator=(const HttpFile&) = delete;

  // Sends the request and waits for the final answer's headers (redirects
  // followed). headers: extra request lines, separated by "\n" or "\r\n"; a
  // line "Name:" with no value is sent as it stands. Throws on failure.
  void SendRequest(std::string_view headers = {});

  // The final answer's status; FALSE (last error ERROR_HTTP_HEADER_NOT_FOUND)
  // when there is none, as for a URL of another scheme.
  BOOL QueryInfoStatusCode(DWORD& status) const;
  // A header of the final answer as text into the buffer (length: its size in,
  // the text's length out). FALSE with ERROR_HTTP_HEADER_NOT_FOUND when it is
  // missing, ERROR_INSUFFICIENT_BUFFER (length = the size needed) when the
  // buffer is too small.
  BOOL QueryInfo(DWORD infoLevel, char* buffer, DWORD& length) const;
  // Kept for the callers' sake: the chunk size is what Read is asked for.
  void SetReadBufferSize(UINT size) { readBufferSize_ = size; }
  // Reads up to count bytes of the body, waiting until count bytes are there
  // or the body has ended; 0 at its end. Throws on failure.
  UINT Read(void* buffer, UINT count);
  // How many body bytes are already here: a Read of at most that many
  // returns without waiting on the network.
  std::size_t BytesReady() const;
  void Close();

 private:
  friend class InternetSession;
  friend class HttpConnection;
  struct Impl;
  HttpFile(const InternetSession& session, std::string url, bool isHttp, DWORD flags);

  std::unique_ptr<Impl> impl_;
  UINT readBufferSize_ = 0;
};

// An explicit connection to one server (the downloader's request step).
class HttpConnection {
 public:
  ~HttpConnection() = default;
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // A request not sent yet. INTERNET_FLAG_SECURE in the connection's or the
  // request's flags makes it https. Only "GET" is supported.
  std::unique_ptr<HttpFile> OpenRequest(std::string_view verb, std::string_view object, DWORD flags);
  void Close() {}

 private:
  friend class InternetSession;
  HttpConnection(const InternetSession& session, std::string server, INTERNET_PORT port, DWORD flags);

  const InternetSession& session_;
  std::string server_;
  INTERNET_PORT port_;
  DWORD flags_;
};

class InternetSession {
 public:
  // An empty agent means the program's name (its file name without extension).
  explicit InternetSession(std::string_view agent = {});
  ~InternetSession() = default;
  InternetSession(const InternetSession&) = delete;
  InternetSession& operator=(const InternetSession&) = delete;

  // GET of the URL with the no-cache request lines that the flags ask for.
  // http and https are requested; ftp, gopher and file URLs give a file whose
  // status cannot be read (nothing is fetched); another scheme throws
  // ERROR_INTERNET_UNRECOGNIZED_SCHEME and a text that is no URL
  // ERROR_INTERNET_INVALID_URL.
  std::unique_ptr<HttpFile> OpenURL(std::string_view url, DWORD flags, std::string_view headers = {});
  std::unique_ptr<HttpConnection> GetHttpConnection(std::string_view server, DWORD flags, INTERNET_PORT port);

  void SetAbortCheck(std::function<bool()> check) { abortCheck_ = std::move(check); }
  const std::function<bool()>& AbortCheck() const { return abortCheck_; }
  const std::string& Agent() const { return agent_; }
  void Close() {}

 private:
  std::string agent_;
  std::function<bool()> abortCheck_;
};

}  // namespace platform::http
