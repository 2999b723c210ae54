// HTTP requests over libcurl's multi interface: the calling thread drives the
// transfer itself inside SendRequest and Read, so a request needs no thread of
// its own and every wait can be cut short by the session's abort check.
#include "platform/http.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/error.h"
#include "platform/settings.h"

namespace platform::http {
namespace {

// Passed to CURLOPT_MAXREDIRS; one redirect more ends in CURLE_TOO_MANY_REDIRECTS, which is
// reported as ERROR_HTTP_REDIRECT_FAILED.
constexpr long kMaxRedirects = 10;
// Longest wait in curl_multi_poll between two abort checks, so an abort is noticed within about
// this time.
constexpr int kPollMs = 100;

// These are process-wide and are read only in Setup, so a change reaches requests set up
// afterwards. They are atomic because they can be set while requests run on other threads.
std::atomic<DWORD> g_connectTimeoutMs{kDefaultConnectTimeoutMs};
std::atomic<DWORD> g_receiveTimeoutMs{kDefaultReceiveTimeoutMs};

void InitCurlOnce() {
  static std::once_flag once;
  // Runs from both the session constructor and Setup, but curl_global_init runs only once per
  // process.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The cast to unsigned char keeps bytes above 0x7F from reaching tolower as negative values, which
// it does not accept.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// The program's name: its file name without folder and extension.
std::string ProgramName() {
  // The programFile setting wins. Otherwise the executable's path is used; readlink writes no
  // terminator, so its returned length is used. If both fail, the name is empty.
  std::string path = GetSettings().programFile;
  if (path.empty()) {
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n > 0) path.assign(buffer, static_cast<std::size_t>(n));
  }
  const std::size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // dot > 0 keeps a leading-dot name whole. For example, "/opt/app/viewer.bin" gives "viewer".
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

// Escapes the bytes that may not stand in a URL as they are (blanks, control
// characters and 8-bit characters), as WinINet canonicalises a URL.
std::string CanonicalizeUrl(std::string_view url) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (const char ch : url) {
    const auto c = static_cast<unsigned char>(ch);
    // Example: a space (0x20) becomes "%20" and byte 0xE9 becomes "%E9". '%' itself is kept, so an
    // already escaped URL is not escaped twice.
    if (c <= 0x20 || c >= 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += ch;
    }
  }
  return out;
}

// Request lines in curl's form. A line "Name:" without a value would make curl
// drop the header, so it is written "Name;", which curl sends as "Name:".
curl_slist* BuildHeaderList(std::string_view headers, DWORD flags) {
  curl_slist* list = nullptr;
  // The cache flags become header lines ahead of the caller's own lines.
  if (flags & INTERNET_FLAG_RELOAD) list = curl_slist_append(list, "Cache-Control: no-cache");
  if (flags & INTERNET_FLAG_PRAGMA_NOCACHE) list = curl_slist_append(list, "Pragma: no-cache");
  std::size_t start = 0;
  // The <= lets a last line without a newline through. Example: "A: 1\r\nB:\r\n" gives "A: 1" and
  // "B;", and the empty piece after the final newline is skipped.
  while (start <= headers.size()) {
    std::size_t end = headers.find('\n', start);
    if (end == std::string_view::npos) end = headers.size();
    std::string line(headers.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) {
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos &&
          line.find_first_not_of(" \t", colon + 1) == std::string::npos) {
        line.erase(colon);
        line += ';';
      }
      list = curl_slist_append(list, line.c_str());
    }
    start = end + 1;
  }
  return list;
}

}  // namespace

// Only the two time-outs can be set; any other option fails with ERROR_INVALID_PARAMETER.
BOOL SetGlobalOption(DWORD option, DWORD value) {
  switch (option) {
    case INTERNET_OPTION_CONNECT_TIMEOUT: g_connectTimeoutMs = value; return TRUE;
    case INTERNET_OPTION_RECEIVE_TIMEOUT: g_receiveTimeoutMs = value; return TRUE;
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
  }
}

DWORD GetGlobalOption(DWORD option) {
  switch (option) {
    case INTERNET_OPTION_CONNECT_TIMEOUT: return g_connectTimeoutMs;
    case INTERNET_OPTION_RECEIVE_TIMEOUT: return g_receiveTimeoutMs;
    // An unknown option reads as 0 and sets no error.
    default: return 0;
  }
}

BOOL ParseURL(std::string_view url, DWORD& serviceType, std::string& server, std::string& object,
              INTERNET_PORT& port) {
  // The outputs are reset first, but a FALSE return found later can leave them partly filled, for
  // example with a scheme's default port.
  serviceType = AFX_INET_SERVICE_UNK;
  server.clear();
  object.clear();
  port = 0;
  const std::size_t schemeEnd = url.find("://");
  // A non-empty scheme before "://" is required, and it may hold only letters, digits, '+', '-'
  // and '.'.
  if (schemeEnd == std::string_view::npos || schemeEnd == 0) return FALSE;
  const std::string_view scheme = url.substr(0, schemeEnd);
  for (const char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return FALSE;
  }
  if (EqualsNoCase(scheme, "http")) {
    serviceType = AFX_INET_SERVICE_HTTP;
    port = INTERNET_DEFAULT_HTTP_PORT;
  } else if (EqualsNoCase(scheme, "https")) {
    serviceType = AFX_INET_SERVICE_HTTPS;
    port = INTERNET_DEFAULT_HTTPS_PORT;
  } else if (EqualsNoCase(scheme, "ftp")) {
    serviceType = AFX_INET_SERVICE_FTP;
    port = 21;
  } else if (EqualsNoCase(scheme, "gopher")) {
    serviceType = AFX_INET_SERVICE_GOPHER;
    port = 70;
  } else if (EqualsNoCase(scheme, "file")) {
    // Any other well-formed scheme still parses, as AFX_INET_SERVICE_UNK with port 0; OpenURL then
    // rejects it.
    serviceType = AFX_INET_SERVICE_FILE;
  }

  std::string_view rest = url.substr(schemeEnd + 3);
  const std::size_t hash = rest.find('#');
  // The fragment is cut off before the authority and path are split, and any user info before the
  // last '@' is dropped.
  if (hash != std::string_view::npos) rest = rest.substr(0, hash);
  const std::size_t authorityEnd = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authorityEnd);
  std::string_view path = authorityEnd == std::string_view::npos ? std::string_view{} : rest.substr(authorityEnd);
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority = authority.substr(at + 1);

  std::string_view host = authority;
  std::string_view portText;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return FALSE;
    host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return FALSE;
      portText = after.substr(1);
    }
  } else {
    const std::size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      portText = authority.substr(colon + 1);
    }
  }
  // The bound is checked after each digit, so the value cannot overflow. Port 0 is rejected, and
  // empty port text such as "host:" keeps the scheme's default.
  if (!portText.empty()) {
    unsigned long value = 0;
    for (const char c : portText) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return FALSE;
      value = value * 10 + static_cast<unsigned long>(c - '0');
      if (value > 65535) return FALSE;
    }
    if (value == 0) return FALSE;
    port = static_cast<INTERNET_PORT>(value);
  }
  if (host.empty() && serviceType != AFX_INET_SERVICE_FILE) return FALSE;
  server.assign(host);
  if (path.empty()) {
    object = "/";
  } else if (path.front() == '?') {
    object = "/";
    object.append(path);
  } else {
    object.assign(path);
  }
  return TRUE;
}

// ---------------------------------------------------------------------------

struct HttpFile::Impl {
  std::string url;
  bool isHttp = true;
  DWORD flags = 0;
  std::string agent;
  std::function<bool()> abortCheck;

  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* headerList = nullptr;
  bool sent = false;
  bool finished = false;
  CURLcode curlResult = CURLE_OK;
  // An error hit after a Read had already returned bytes is held here, so the following Read
  // throws it.
  DWORD pendingError = 0;  // thrown by the next Read

  // The answer being received: its status and header lines; reset by every
  // status line, so after a redirect they are those of the final answer.
  int status = 0;
  // locationSeen belongs to the current answer. redirectSeen stays set once any redirect has been
  // followed.
  bool locationSeen = false;
  bool redirectSeen = false;
  std::string location;  // of the last redirect
  // This is set at the blank line that ends a final answer. Redirects and 1xx interim answers
  // never set it, so only the final answer's body is kept.
  bool headersDone = false;
  std::vector<std::string> headerLines;

  std::string body;
  // How much of body Read has already handed out.
  std::size_t bodyPos = 0;

  ~Impl() { Release(); }

  // The handle leaves the multi handle before either is cleaned up. The pointers are nulled, so
  // later calls do nothing.
  void Release() {
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    if (headerList) curl_slist_free_all(headerList);
    easy = nullptr;
    multi = nullptr;
    headerList = nullptr;
  }

  // Without an abort check, a request is never aborted.
  bool Aborted() const { return abortCheck && abortCheck(); }

  // curl calls this once per header line, including the status line and the blank line that ends
  // each answer. Returning n tells curl that every byte was taken.
  static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    const std::size_t n = size * count;
    std::string line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // A status line starts a new answer. For example, "HTTP/1.1 302 Found" gives status 302 and
    // clears the previous answer's lines.
    if (line.rfind("HTTP/", 0) == 0) {
      self->headerLines.clear();
      self->locationSeen = false;
      const std::size_t space = line.find(' ');
      self->status = space == std::string::npos ? 0 : std::atoi(line.c_str() + space + 1);
    } else if (line.empty()) {
      const int s = self->status;
      // A 3xx answer counts as a redirect only if it had a Location header; without one it is the
      // final answer.
      const bool redirect = (s == 301 || s == 302 || s == 303 || s == 307 || s == 308) && self->locationSeen;
      if (redirect) {
        self->redirectSeen = true;
      } else if (s >= 200) {
        self->headersDone = true;
      }
    } else {
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos && EqualsNoCase(std::string_view(line).substr(0, colon), "Location")) {
        self->locationSeen = true;
        const std::size_t begin = line.find_first_not_of(" \t", colon + 1);
        // The Location value is kept without its leading blanks.
        self->location = begin == std::string::npos ? std::string() : line.substr(begin);
      }
      self->headerLines.push_back(std::move(line));
    }
    return n;
  }

  static size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    const std::size_t n = size * count;
    // Bodies of answers that are followed (redirects) are not the file's.
    if (!self->headersDone) return n;
    // Once at least half the buffer has been read, the read part is dropped before appending.
    // Example: with 1000 bytes buffered and bodyPos 600, the first 600 bytes go.
    if (self->bodyPos > 0 && self->bodyPos >= self->body.size() / 2) {
      self->body.erase(0, self->bodyPos);
      self->bodyPos = 0;
    }
    self->body.append(data, n);
    return n;
  }

  static int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A nonzero return makes curl stop with CURLE_ABORTED_BY_CALLBACK.
    return static_cast<Impl*>(user)->Aborted() ? 1 : 0;
  }

  DWORD FailureCode() const {
    // This is true when the failure came after following a redirect but before a final answer.
    const bool inRedirect = redirectSeen && !headersDone;
    // An https request allows only https redirects (see Setup), so curl refuses a move to http as
    // an unsupported protocol; that case gets its own code.
    if (inRedirect && curlResult == CURLE_UNSUPPORTED_PROTOCOL && StartsWithNoCase(url, "https:") &&
        StartsWithNoCase(location, "http:")) {
      return ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR;
    }
    return CurlResultToWinInetError(curlResult, inRedirect);
  }

  void Setup(std::string_view headers) {
    InitCurlOnce();
    // Handles that fail to allocate throw here. The header list is freed by Release, and the
    // destructor calls Release.
    easy = curl_easy_init();
    multi = curl_multi_init();
    if (!easy || !multi) throw InternetException(ERROR_NOT_ENOUGH_MEMORY);
    headerList = BuildHeaderList(headers, flags);
    const std::string canonical = CanonicalizeUrl(url);
    const bool https = StartsWithNoCase(canonical, "https:");
    const DWORD connectMs = g_connectTimeoutMs;
    const DWORD receiveMs = g_receiveTimeoutMs;
    curl_easy_setopt(easy, CURLOPT_URL, canonical.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // A request that starts on https may only be redirected to https.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    // An empty proxy string turns off proxies, including those set in the environment.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectMs));
    // The receive time-out becomes a low-speed limit: less than 1 byte per second over that many
    // seconds ends the transfer with CURLE_OPERATION_TIMEDOUT. Example: 2500 ms rounds up to 3 s,
    // and 0 gives 1 s.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>((receiveMs + 999) / 1000)));
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Impl::OnProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    // Progress must be enabled, or curl never calls OnProgress and the abort check never runs
    // during a transfer.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) throw InternetException(ERROR_INTERNET_INTERNAL_ERROR);
  }

  // Runs the transfer until enough() holds or it has ended.
  template <typename Enough>
  void Drive(Enough enough) {
    while (!finished && !enough()) {
      // An abort releases the handles and throws, so the transfer cannot go on after it.
      if (Aborted()) {
        finished = true;
        curlResult = CURLE_ABORTED_BY_CALLBACK;
        Release();
        throw InternetException(ERROR_INTERNET_OPERATION_CANCELLED);
      }
      int running = 0;
      // A failure of the multi interface ends the transfer, recorded as CURLE_FAILED_INIT.
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        finished = true;
        curlResult = CURLE_FAILED_INIT;
        break;
      }
      int queued = 0;
      // Every queued message is read; a DONE message carries the transfer's final result.
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE) {
          finished = true;
          curlResult = message->data.result;
        }
      }
      // This test comes before the poll, so no time is spent waiting once there is enough.
      if (finished || enough()) break;
      curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr);
    }
  }
};

// Only the agent and the abort check are copied from the session; nothing is sent until
// SendRequest.
HttpFile::HttpFile(const InternetSession& session, std::string url, bool isHttp, DWORD flags)
    : impl_(std::make_unique<Impl>()) {
  impl_->url = std::move(url);
  impl_->isHttp = isHttp;
  impl_->flags = flags;
  impl_->agent = session.Agent();
  impl_->abortCheck = session.AbortCheck();
}

HttpFile::~HttpFile() = default;

void HttpFile::SendRequest(std::string_view headers) {
  Impl& d = *impl_;
  // A file that is not HTTP sends nothing, and its Read returns 0.
  if (!d.isHttp) return;
  // A request can be sent only once.
  if (d.sent) throw InternetException(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  d.sent = true;
  d.Setup(headers);
  d.Drive([&d] { return d.headersDone; });
  if (!d.headersDone) {
    // A transfer that ended cleanly without a final answer is reported as an invalid server
    // response.
    const DWORD code = d.curlResult == CURLE_OK ? ERROR_HTTP_INVALID_SERVER_RESPONSE : d.FailureCode();
    d.Release();
    throw InternetException(code);
  }
}

BOOL HttpFile::QueryInfoStatusCode(DWORD& status) const {
  // The status is known only after a final answer's headers have arrived.
  if (!impl_->isHttp || !impl_->headersDone) {
    SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
    return FALSE;
  }
  status = static_cast<DWORD>(impl_->status);
  return TRUE;
}

BOOL HttpFile::QueryInfo(DWORD infoLevel, char* buffer, DWORD& length) const {
  const Impl& d = *impl_;
  std::string value;
  bool found = false;
  if (d.isHttp && d.headersDone) {
    if (infoLevel == HTTP_QUERY_STATUS_CODE) {
      value = std::to_string(d.status);
      found = true;
    } else if (infoLevel == HTTP_QUERY_CONTENT_LENGTH) {
      // The first Content-Length of the final answer is used, with blanks trimmed from both ends.
      for (const std::string& line : d.headerLines) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos || !EqualsNoCase(std::string_view(line).substr(0, colon), "Content-Length")) {
          continue;
        }
        const std::size_t begin = line.find_first_not_of(" \t", colon + 1);
        value = begin == std::string::npos ? std::string() : line.substr(begin);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
        found = true;
        break;
      }
    }
  }
  if (!found) {
    SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
    return FALSE;
  }
  // The length passed in is the buffer's size. On failure it becomes the size needed, terminator
  // included; on success it becomes the text's length. Example: "1234" with length 4 fails and
  // sets 5; with length 5 it copies "1234\0" and sets 4.
  if (buffer == nullptr || value.size() + 1 > length) {
    length = static_cast<DWORD>(value.size() + 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, value.c_str(), value.size() + 1);
  length = static_cast<DWORD>(value.size());
  return TRUE;
}

UINT HttpFile::Read(void* buffer, UINT count) {
  Impl& d = *impl_;
  // A deferred error is thrown once, before anything else is read.
  if (d.pendingError != 0) {
    const DWORD code = d.pendingError;
    d.pendingError = 0;
    throw InternetException(code);
  }
  // A count of 0 returns 0 before the sent check.
  if (!d.isHttp || count == 0) return 0;
  if (!d.sent) throw InternetException(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  auto* out = static_cast<char*>(buffer);
  UINT got = 0;
  while (got < count) {
    const std::size_t available = d.body.size() - d.bodyPos;
    if (available > 0) {
      const std::size_t n = std::min<std::size_t>(available, count - got);
      std::memcpy(out + got, d.body.data() + d.bodyPos, n);
      d.bodyPos += n;
      got += static_cast<UINT>(n);
      // The buffer is emptied once everything in it has been read.
      if (d.bodyPos == d.body.size()) {
        d.body.clear();
        d.bodyPos = 0;
      }
      continue;
    }
    if (d.finished) {
      if (d.curlResult != CURLE_OK) {
        const DWORD code = d.FailureCode();
        // An error that comes after some bytes were copied is deferred: those bytes are returned
        // now and the error goes to the next Read.
        if (got > 0) {
          d.pendingError = code;
          break;
        }
        throw InternetException(code);
      }
      break;
    }
    // The transfer runs only until new body bytes arrive. An abort after some bytes were copied is
    // deferred like any other error.
    try {
      d.Drive([&d] { return d.body.size() > d.bodyPos; });
    } catch (const InternetException& e) {
      if (got == 0) throw;
      d.pendingError = e.m_dwError;
      break;
    }
  }
  return got;
}

// Counts only bytes already buffered; it does not drive the transfer.
std::size_t HttpFile::BytesReady() const { return impl_->body.size() - impl_->bodyPos; }

// Releases the handles; bytes already buffered stay in body.
void HttpFile::Close() { impl_->Release(); }

// ---------------------------------------------------------------------------

HttpConnection::HttpConnection(const InternetSession& session, std::string server, INTERNET_PORT port,
                               DWORD flags)
    : session_(session), server_(std::move(server)), port_(port), flags_(flags) {}

std::unique_ptr<HttpFile> HttpConnection::OpenRequest(std::string_view verb, std::string_view object,
                                                      DWORD flags) {
  // Only GET is accepted, and an empty verb means GET.
  if (!verb.empty() && !EqualsNoCase(verb, "GET")) throw InternetException(ERROR_INVALID_PARAMETER);
  // The request is secure if either the connection's or the request's flags ask for it.
  const bool secure = ((flags | flags_) & INTERNET_FLAG_SECURE) != 0;
  std::string url = secure ? "https://" : "http://";
  if (server_.find(':') != std::string::npos) {
    url += '[' + server_ + ']';
  } else {
    url += server_;
  }
  url += ':' + std::to_string(port_);
  if (object.empty() || object.front() != '/') url += '/';
  url.append(object);
  return std::unique_ptr<HttpFile>(new HttpFile(session_, std::move(url), true, flags | flags_));
}

// An empty agent falls back to the program's name.
InternetSession::InternetSession(std::string_view agent) : agent_(agent.empty() ? ProgramName() : std::string(agent)) {
  InitCurlOnce();
}

std::unique_ptr<HttpFile> InternetSession::OpenURL(std::string_view url, DWORD flags, std::string_view headers) {
  DWORD service = 0;
  std::string server, object;
  INTERNET_PORT port = 0;
  if (!ParseURL(url, service, server, object, port)) throw InternetException(ERROR_INTERNET_INVALID_URL);
  // For http and https the request is sent at once, and a failure throws from here. ftp, gopher
  // and file return a file that sends nothing and reads 0 bytes.
  switch (service) {
    case AFX_INET_SERVICE_HTTP:
    case AFX_INET_SERVICE_HTTPS: {
      std::unique_ptr<HttpFile> file(new HttpFile(*this, std::string(url), true, flags));
      file->SendRequest(headers);
      return file;
    }
    case AFX_INET_SERVICE_FTP:
    case AFX_INET_SERVICE_GOPHER:
    case AFX_INET_SERVICE_FILE:
      return std::unique_ptr<HttpFile>(new HttpFile(*this, std::string(url), false, flags));
    default:
      throw InternetException(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
  }
}

std::unique_ptr<HttpConnection> InternetSession::GetHttpConnection(std::string_view server, DWORD flags,
                                                                   INTERNET_PORT port) {
  if (server.empty()) throw InternetException(ERROR_INTERNET_INVALID_URL);
  // Port 0 means the default port for the chosen security.
  if (port == 0) port = (flags & INTERNET_FLAG_SECURE) ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
  return std::unique_ptr<HttpConnection>(new HttpConnection(*this, std::string(server), port, flags));
}

}  // namespace platform::http
