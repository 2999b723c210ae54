/*
 * Keeps a Win32-style last-error code for each thread, maps POSIX errno values onto Win32 error
 * codes, and gives the system message text for a code. GetLastError and SetLastError read and
 * write a thread_local slot, so a thread only ever sees codes it set itself. FormatSystemMessage
 * looks the code up in a fixed table of texts and hands the text out in the ANSI code page.
 */
#include "platform/error.h"

#include <cerrno>
#include <unordered_map>

#include "platform/codepage.h"

namespace platform {
namespace {
// Each thread gets its own copy, starting at ERROR_SUCCESS, so a code set on one thread never
// leaks into another.
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD code) { t_lastError = code; }

// Several errno values fold into one code (EACCES, EPERM, EROFS and EISDIR all give
// ERROR_ACCESS_DENIED), so the mapping cannot be reversed; any value not listed gives
// ERROR_INVALID_FUNCTION.
DWORD ErrnoToWin32(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EAGAIN: return ERROR_BUSY;
    case EIO: return ERROR_WRITE_FAULT;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case ECANCELED: return ERROR_OPERATION_ABORTED;
    default: return ERROR_INVALID_FUNCTION;
  }
}

namespace {
// The texts a Korean Windows gives for the codes the viewer can meet (UTF-8
// here, handed out in the ANSI code page).
const std::unordered_map<DWORD, const char*>& SystemTexts() {
  // A function-local static, so the table is built once, on first use, and C++ makes that first
  // initialization thread-safe.
  static const std::unordered_map<DWORD, const char*> texts = {
      {ERROR_SUCCESS, "작업을 완료했습니다."},
      {ERROR_INVALID_FUNCTION, "기능이 잘못되었습니다."},
      {ERROR_FILE_NOT_FOUND, "지정된 파일을 찾을 수 없습니다."},
      {ERROR_PATH_NOT_FOUND, "지정된 경로를 찾을 수 없습니다."},
      {ERROR_TOO_MANY_OPEN_FILES, "시스템이 파일을 열 수 없습니다."},
      {ERROR_ACCESS_DENIED, "액세스가 거부되었습니다."},
      {ERROR_INVALID_HANDLE, "핸들이 잘못되었습니다."},
      {ERROR_NOT_ENOUGH_MEMORY, "이 명령을 처리할 저장 공간이 부족합니다."},
      {ERROR_INVALID_DATA, "데이터가 잘못되었습니다."},
      {ERROR_OUTOFMEMORY, "이 작업을 완료하기 위한 저장 공간이 부족합니다."},
      {ERROR_NOT_SAME_DEVICE, "다른 디스크 드라이브로 파일을 이동할 수 없습니다."},
      {ERROR_NO_MORE_FILES, "더 이상 파일이 없습니다."},
      {ERROR_WRITE_FAULT, "지정된 장치에 쓸 수 없습니다."},
      {ERROR_READ_FAULT, "지정된 장치에서 읽을 수 없습니다."},
      {ERROR_SHARING_VIOLATION,
       "다른 프로세스가 파일을 사용 중이기 때문에 프로세스가 액세스 할 수 없습니다."},
      {ERROR_HANDLE_EOF, "파일의 끝에 도달했습니다."},
      {ERROR_NOT_SUPPORTED, "요청이 지원되지 않습니다."},
      {ERROR_FILE_EXISTS, "파일이 있습니다."},
      {ERROR_INVALID_PARAMETER, "매개 변수가 틀립니다."},
      {ERROR_BROKEN_PIPE, "파이프가 끝났습니다."},
      {ERROR_DISK_FULL, "디스크 공간이 부족합니다."},
      {ERROR_INSUFFICIENT_BUFFER, "시스템 호출에 전달되는 데이터 영역이 너무 작습니다."},
      {ERROR_INVALID_NAME, "파일 이름, 디렉터리 이름 또는 볼륨 레이블 구문이 잘못되었습니다."},
      {ERROR_DIR_NOT_EMPTY, "디렉터리가 비어 있지 않습니다."},
      {ERROR_BUSY, "요청한 리소스가 사용 중입니다."},
      {ERROR_ALREADY_EXISTS, "파일이 이미 있으므로 만들 수 없습니다."},
      {ERROR_FILENAME_EXCED_RANGE, "파일 이름이나 확장명이 너무 깁니다."},
      {ERROR_DIRECTORY, "디렉터리 이름이 올바르지 않습니다."},
      {ERROR_OPERATION_ABORTED,
       "스레드 종료 또는 응용 프로그램 요청 때문에 I/O 작업이 취소되었습니다."},
      {ERROR_NOACCESS, "메모리 위치에 대한 액세스가 잘못되었습니다."},
      {ERROR_CANCELLED, "사용자가 작업을 취소했습니다."},
      {ERROR_INVALID_WINDOW_HANDLE, "창 핸들이 잘못되었습니다."},
      {ERROR_TIMEOUT, "제한 시간이 만료되어 이 작업이 반환되었습니다."},
  };
  return texts;
}
}  // namespace

std::string FormatSystemMessage(DWORD code) {
  const auto& texts = SystemTexts();
  const auto it = texts.find(code);
  // A code without an entry gives an empty string, not a generic text.
  if (it == texts.end()) return {};
  // The text is converted first and then gets a CRLF, so every non-empty result ends in "\r\n".
  return Utf8ToAnsi(it->second) + "\r\n";
}

}  // namespace platform
