// libcurl's failures expressed as the WinINet codes a Windows viewer reports.
//
// | libcurl result                                     | WinINet code                                |
// |----------------------------------------------------|---------------------------------------------|
// | CURLE_OPERATION_TIMEDOUT (connect, or no data for  | 12002 ERROR_INTERNET_TIMEOUT                |
// |   the receive time-out)                            |                                             |
// | CURLE_URL_MALFORMAT                                | 12005 ERROR_INTERNET_INVALID_URL            |
// | CURLE_UNSUPPORTED_PROTOCOL                         | 12006 ERROR_INTERNET_UNRECOGNIZED_SCHEME    |
// |   ... as a redirect's target                       | 12156 ERROR_HTTP_REDIRECT_FAILED            |
// |   ... a redirect from https down to http           | 12040 ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR |
// | CURLE_COULDNT_RESOLVE_HOST, CURLE_COULDNT_RESOLVE_ | 12007 ERROR_INTERNET_NAME_NOT_RESOLVED      |
// |   PROXY                                            |                                             |
// | CURLE_ABORTED_BY_CALLBACK (the abort check)        | 12017 ERROR_INTERNET_OPERATION_CANCELLED    |
// | CURLE_COULDNT_CONNECT                              | 12029 ERROR_INTERNET_CANNOT_CONNECT         |
// | CURLE_RECV_ERROR, CURLE_PARTIAL_FILE (the body     | 12030 ERROR_INTERNET_CONNECTION_ABORTED     |
// |   ended before its Content-Length)                 |                                             |
// | CURLE_SEND_ERROR                                   | 12031 ERROR_INTERNET_CONNECTION_RESET       |
// | CURLE_PEER_FAILED_VERIFICATION                     | 12045 ERROR_INTERNET_INVALID_CA             |
// | CURLE_SSL_CONNECT_ERROR, _CACERT_BADFILE,          | 12157 ERROR_INTERNET_SECURITY_CHANNEL_ERROR |
// |   _CERTPROBLEM, _CIPHER, _ENGINE_*, _ISSUER_ERROR, |                                             |
// |   _CRL_BADFILE, _SHUTDOWN_FAILED                   |                                             |
// | CURLE_GOT_NOTHING, CURLE_WEIRD_SERVER_REPLY,       | 12152 ERROR_HTTP_INVALID_SERVER_RESPONSE    |
// |   CURLE_HTTP2, CURLE_HTTP2_STREAM                  |                                             |
// | CURLE_TOO_MANY_REDIRECTS                           | 12156 ERROR_HTTP_REDIRECT_FAILED            |
// | CURLE_BAD_CONTENT_ENCODING                         | 12175 ERROR_INTERNET_DECODING_FAILED        |
// | CURLE_OUT_OF_MEMORY                                | 8 ERROR_NOT_ENOUGH_MEMORY                   |
// | anything else                                      | 12004 ERROR_INTERNET_INTERNAL_ERROR         |
#include <curl/curl.h>

#include "platform/http.h"

namespace platform::http {

DWORD CurlResultToWinInetError(int curlCode, bool afterRedirect) {
  switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_OK: return ERROR_SUCCESS;
    case CURLE_OPERATION_TIMEDOUT: return ERROR_INTERNET_TIMEOUT;
    case CURLE_URL_MALFORMAT: return ERROR_INTERNET_INVALID_URL;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return afterRedirect ? ERROR_HTTP_REDIRECT_FAILED : ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_ABORTED_BY_CALLBACK: return ERROR_INTERNET_OPERATION_CANCELLED;
    case CURLE_COULDNT_CONNECT: return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE: return ERROR_INTERNET_CONNECTION_ABORTED;
    case CURLE_SEND_ERROR: return ERROR_INTERNET_CONNECTION_RESET;
    case CURLE_PEER_FAILED_VERIFICATION: return ERROR_INTERNET_INVALID_CA;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED: return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case CURLE_TOO_MANY_REDIRECTS: return ERROR_HTTP_REDIRECT_FAILED;
    case CURLE_BAD_CONTENT_ENCODING: return ERROR_INTERNET_DECODING_FAILED;
    case CURLE_OUT_OF_MEMORY: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_INTERNET_INTERNAL_ERROR;
  }
}

}  // namespace platform::http
