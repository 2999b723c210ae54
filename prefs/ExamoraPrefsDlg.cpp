#include "ExamoraPrefsDlg.h"

#include <arpa/inet.h>
#include <strings.h>

#include <climits>
#include <cstdio>

#include "AppMessageBox.h"
#include "platform/codepage.h"
#include "platform/error.h"
#include "platform/ipaddress.h"

namespace prefs {

using namespace platform::dialog;

namespace {
constexpr int kSeatMin = 1;
constexpr int kSeatMax = 100;
// The TCP ports: the viewer cannot connect to any other.
constexpr int kPortMin = 1;
constexpr int kPortMax = 65535;
constexpr std::size_t kAddressTextBuffer = 128;

std::string Ansi(const char* utf8) { return platform::Utf8ToAnsi(utf8); }
}  // namespace

Template PrefsTemplate() {
  constexpr DWORD kNumberEdit = WS_BORDER | WS_TABSTOP | ES_NUMBER;
  return Template{
      Ansi("Examora 환경설정"),
      169,
      111,
      true,
      true,
      {
          {-1, Kind::kStatic, Ansi("감독위원 PC 주소"), 7, 10, 50, 12, WS_GROUP},
          {IDC_SERVER_ADDR, Kind::kIpAddress, "", 59, 7, 103, 15, WS_TABSTOP},
          {-1, Kind::kStatic, Ansi("감독위원 PC 포트"), 7, 29, 54, 12, WS_GROUP},
          {IDC_SERVER_PORT, Kind::kEdit, "", 59, 27, 103, 14, kNumberEdit},
          {-1, Kind::kStatic, Ansi("좌석 번호"), 7, 49, 54, 12, WS_GROUP},
          {IDC_SEAT_NO, Kind::kEdit, "", 59, 46, 103, 14, kNumberEdit},
          {-1, Kind::kStatic, Ansi("문제표시 방식"), 7, 70, 54, 12, WS_GROUP},
          // Both choices can be made, by mouse or by keyboard (Tab into the
          // group, the arrow keys within it).
          {IDC_RENDER_HWP, Kind::kRadio, Ansi("HWP 우선"), 59, 69, 52, 10, WS_GROUP | WS_TABSTOP},
          {IDC_RENDER_IMAGE, Kind::kRadio, Ansi("이미지 우선"), 110, 69, 52, 10, 0},
          {platform::IDOK, Kind::kDefPushButton, Ansi("확인"), 32, 90, 50, 14, WS_TABSTOP},
          {platform::IDCANCEL, Kind::kPushButton, Ansi("취소"), 88, 90, 50, 14, WS_TABSTOP},
      }};
}

bool ParseDialogInt(const std::string& text, int& value) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::size_t digitsStart = i;
  long long magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (magnitude <= INT_MAX) magnitude = magnitude * 10 + (text[i] - '0');
  }
  if (i == digitsStart || i != text.size()) return false;
  const long long signedValue = negative ? -magnitude : magnitude;
  value = static_cast<int>(signedValue > INT_MAX ? INT_MAX : signedValue < INT_MIN ? INT_MIN : signedValue);
  return true;
}

std::string NotAnIntegerMessage() { return Ansi("정수를 입력하십시오."); }

std::string IntegerRangeMessage(int low, int high) {
  return std::to_string(low) + Ansi("에서 ") + std::to_string(high) + Ansi(" 사이의 정수를 입력하십시오.");
}

CExamoraPrefsDlg::CExamoraPrefsDlg() : Dialog(PrefsTemplate()) {}

void CExamoraPrefsDlg::Fail(int id, const std::string& message) {
  AppMessageBox(message, platform::MB_OK, kAppName, GetSafeHwnd());
  GotoDlgCtrl(id);
}

bool CExamoraPrefsDlg::ExchangeInt(int id, int& value, int low, int high, bool saveAndValidate) {
  if (!saveAndValidate) {
    SetDlgItemText(id, std::to_string(value));
    return true;
  }
  int parsed = 0;
  if (!ParseDialogInt(GetDlgItemText(id), parsed)) {
    Fail(id, NotAnIntegerMessage());
    return false;
  }
  value = parsed;
  if (value < low || value > high) {
    Fail(id, IntegerRangeMessage(low, high));
    return false;
  }
  return true;
}

bool CExamoraPrefsDlg::DoDataExchange(bool saveAndValidate) {
  if (!ExchangeInt(IDC_SEAT_NO, seatShown_, kSeatMin, kSeatMax, saveAndValidate)) return false;
  if (saveAndValidate) {
    addressShown_ = GetIpAddress(IDC_SERVER_ADDR);
  } else {
    SetIpAddress(IDC_SERVER_ADDR, addressShown_);
  }
  if (!ExchangeInt(IDC_SERVER_PORT, portShown_, kPortMin, kPortMax, saveAndValidate)) return false;
  if (saveAndValidate) {
    choiceShown_ = IsDlgButtonChecked(IDC_RENDER_HWP) ? 0 : IsDlgButtonChecked(IDC_RENDER_IMAGE) ? 1 : -1;
  } else {
    CheckDlgButton(IDC_RENDER_HWP, choiceShown_ == 0);
    CheckDlgButton(IDC_RENDER_IMAGE, choiceShown_ == 1);
  }
  return true;
}

BOOL CExamoraPrefsDlg::OnInitDialog() {
  DoDataExchange(false);
  if (!configuration_.Load(kConfigFile)) {
    AppMessageBox(Ansi("Examora의 설정 파일을 읽을 수 없습니다."), platform::MB_OK, kAppName, GetSafeHwnd());
    return FALSE;
  }
  SetEditMargins(IDC_SEAT_NO, 5, 10);
  SetEditMargins(IDC_SERVER_PORT, 5, 10);
  addressLoaded_ = configuration_.GetString("server", "addr", "127.0.0.1");
  seatLoaded_ = configuration_.GetInt("seat", "no", 1);
  portLoaded_ = configuration_.GetInt("server", "port", 22005);
  // Read without regard to case, as the INI file's keys are.
  const std::string method = configuration_.GetString("render", "method", "hwp");
  if (strcasecmp(method.c_str(), "hwp") == 0) {
    choiceLoaded_ = 0;
  } else if (strcasecmp(method.c_str(), "image") == 0) {
    choiceLoaded_ = 1;
  }
  // inet_addr takes every form of the classic dotted notation ("10.1",
  // octal and hexadecimal parts); text it refuses gives INADDR_NONE, which
  // shows as 255.255.255.255.
  addressShown_ = ntohl(inet_addr(addressLoaded_.c_str()));
  addressShownAtLoad_ = addressShown_;
  seatShown_ = *seatLoaded_;
  portShown_ = *portLoaded_;
  choiceShown_ = choiceLoaded_.value_or(-1);
  DoDataExchange(false);
  return TRUE;
}

void CExamoraPrefsDlg::OnOK() {
  if (!DoDataExchange(true)) return;
  // The address is written from the control's one 32-bit value (an empty
  // field counting as 0), so the file always holds four numbers of 0 to 255
  // however the fields were left; the control shows them so too. The file's
  // address (an IPv6 address or a host name, which the control cannot show,
  // included) stays unless the control was changed.
  SetIpAddress(IDC_SERVER_ADDR, addressShown_);
  std::string address = platform::ipaddress::TextOf(platform::ipaddress::FieldsOf(addressShown_));
  if (address.size() > kAddressTextBuffer - 1) address.resize(kAddressTextBuffer - 1);
  const bool addressEdited = !addressShownAtLoad_ || addressShown_ != *addressShownAtLoad_;
  if (addressEdited && address != addressLoaded_) configuration_.Set("server", "addr", address);
  if (seatShown_ != seatLoaded_) configuration_.Set("seat", "no", std::to_string(seatShown_));
  if (portShown_ != portLoaded_) configuration_.Set("server", "port", std::to_string(portShown_));
  if (choiceShown_ != choiceLoaded_) {
    if (choiceShown_ == 0) configuration_.Set("render", "method", "hwp");
    if (choiceShown_ == 1) configuration_.Set("render", "method", "image");
  }
  if (!configuration_.Save(kConfigFile)) {
    // Nothing was saved: said with the system's text, as the viewer says a
    // file it cannot write. The dialog stays open with the values typed, so
    // they can be saved once the file may be written (or given up with
    // Cancel).
    const std::string reason = platform::FormatSystemMessage(platform::GetLastError());
    platform::MessageBox(GetSafeHwnd(), reason, Ansi("파일 저장 오류"), platform::MB_OK | platform::MB_ICONERROR);
    return;
  }
  if (!DoDataExchange(true)) return;
  EndDialog(platform::IDOK);
}

int RunExamoraPrefs() {
  CExamoraPrefsDlg dialog;
  if (dialog.DoModal() == -1) {
    std::fprintf(stderr, "ExamoraPrefs: the dialog cannot be shown (no display); config.ini is unchanged\n");
    return 1;
  }
  return 0;
}

}  // namespace prefs
