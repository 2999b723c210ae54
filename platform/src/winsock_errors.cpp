// Socket errors in Windows' numbering and wording. Linux reports errno values
// in English; the viewer reports Winsock codes with the texts a Korean Windows
// gives for them.
#include <cerrno>
#include <unordered_map>

#include "platform/codepage.h"
#include "platform/error.h"

namespace platform {

// Translates a socket errno into a Winsock code, with some errno values sharing one code:
// ECONNRESET and EPIPE both give WSAECONNRESET, EACCES and EPERM give WSAEACCES, and EMFILE and
// ENFILE give WSAEMFILE, so the original errno cannot be recovered from the result.
DWORD SocketErrnoToWin32(int err) {
  switch (err) {
    case ECONNREFUSED: return WSAECONNREFUSED;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    case ENETUNREACH: return WSAENETUNREACH;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET:
    case EPIPE: return WSAECONNRESET;
    case ENETDOWN: return WSAENETDOWN;
    case ENETRESET: return WSAENETRESET;
    case ENOBUFS: return WSAENOBUFS;
    case ENOTCONN: return WSAENOTCONN;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    case ECANCELED: return ERROR_OPERATION_ABORTED;
    // Any errno without a socket-specific case goes through the general ErrnoToWin32 mapping.
    default: return ErrnoToWin32(err);
  }
}

namespace {
// The table is a function-local static, built once on the first call with thread-safe
// initialization. Its keys are the Winsock codes SocketErrnoToWin32 can return, but not
// ERROR_OPERATION_ABORTED.
const std::unordered_map<DWORD, const char*>& SocketTexts() {
  static const std::unordered_map<DWORD, const char*> texts = {
      {WSAEACCES, "액세스 권한에 의해 숨겨진 소켓에 액세스를 시도했습니다."},
      {WSAEINVAL, "잘못된 인수가 제공되었습니다."},
      {WSAEMFILE, "열려 있는 소켓이 너무 많습니다."},
      {WSAEAFNOSUPPORT, "요청한 프로토콜과 호환되지 않는 주소를 사용했습니다."},
      {WSAEADDRINUSE, "각 소켓 주소(프로토콜/네트워크 주소/포트)는 하나만 사용할 수 있습니다."},
      {WSAEADDRNOTAVAIL, "요청한 주소는 해당 컨텍스트에서 유효하지 않습니다."},
      {WSAENETDOWN, "소켓 작업에서 작동하지 않는 네트워크를 발견했습니다."},
      {WSAENETUNREACH, "연결할 수 없는 네트워크에서 소켓 작업을 시도했습니다."},
      {WSAENETRESET, "작업이 진행되는 동안 연결 유지 작업에서 오류가 발견되어 연결이 끊어졌습니다."},
      {WSAECONNABORTED, "현재 연결은 사용자의 호스트 시스템의 소프트웨어의 의해 중단되었습니다."},
      {WSAECONNRESET, "현재 연결은 원격 호스트에 의해 강제로 끊겼습니다."},
      {WSAENOBUFS,
       "시스템에 버퍼 공간이 부족하거나 큐가 가득 차서 소켓에서 작업을 수행할 수 없습니다."},
      {WSAENOTCONN,
       "소켓이 연결되어 있지 않거나 sendto 호출을 사용하여 데이터그램 소켓에 보내는 경우에 "
       "주소가 제공되지 않아서 데이터를 보내거나 받도록 요청할 수 없습니다."},
      {WSAETIMEDOUT,
       "연결된 구성원으로부터 응답이 없어 연결하지 못했거나, 호스트로부터 응답이 없어 연결이 "
       "끊어졌습니다."},
      {WSAECONNREFUSED, "대상 컴퓨터에서 연결을 거부했으므로 연결하지 못했습니다."},
      {WSAEHOSTDOWN, "대상 호스트가 작동하지 않기 때문에 소켓 작업이 실패했습니다."},
      {WSAEHOSTUNREACH, "연결할 수 없는 호스트로 소켓 작업을 시도했습니다."},
  };
  return texts;
}
}  // namespace

// A code found in the table gets its text converted by Utf8ToAnsi with "\r\n" appended. Any other
// code, such as ERROR_OPERATION_ABORTED from ECANCELED, goes to FormatSystemMessage. For example,
// ECONNREFUSED maps to WSAECONNREFUSED, which is found here.
std::string FormatSocketMessage(DWORD code) {
  const auto& texts = SocketTexts();
  const auto it = texts.find(code);
  if (it == texts.end()) return FormatSystemMessage(code);
  return Utf8ToAnsi(it->second) + "\r\n";
}

}  // namespace platform
