// The configuration tool's one dialog: the proctor PC's address and port, the
// seat number and the question display method, read from "config.ini" in the
// current folder and written back there on OK. Only the settings that differ
// from what was read are set; the whole file is always rewritten (in the
// normalised form of CIniFile::Save), and a file that cannot be written is
// told in a box with the system's text, after which the dialog stays open
// with the values typed.
#pragma once

#include <optional>
#include <string>

#include "IniFile.h"
#include "platform/dialog.h"

namespace prefs {

inline constexpr const char* kAppName = "ExamoraPrefs";
inline constexpr const char* kConfigFile = "config.ini";

// Control ids of the dialog.
enum : int {
  IDC_SERVER_ADDR = 1000,
  IDC_SEAT_NO = 1001,
  IDC_SERVER_PORT = 1002,
  IDC_RENDER_HWP = 1003,
  IDC_RENDER_IMAGE = 1004,
};

platform::dialog::Template PrefsTemplate();

// The framework's reading of an integer edit: blanks, an optional sign and
// at least one digit, nothing after them; a number past the int range is held
// at its end. False when the text is no integer.
bool ParseDialogInt(const std::string& text, int& value);

// The framework's standard messages (ANSI), as it shows them on a Korean PC.
std::string NotAnIntegerMessage();
std::string IntegerRangeMessage(int low, int high);

// The whole program: the dialog, then the end. Gives the exit code: 0, or 1
// when the dialog cannot be shown (no display), which is said on standard
// error.
int RunExamoraPrefs();

class CExamoraPrefsDlg : public platform::dialog::Dialog {
 public:
  CExamoraPrefsDlg();

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;

 private:
  // Exchanges the shown values with the controls; when saving, checks them in
  // order and stops at the first failure (its message shown, the focus put
  // back in the field). False on a failure.
  bool DoDataExchange(bool saveAndValidate);
  bool ExchangeInt(int id, int& value, int low, int high, bool saveAndValidate);
  void Fail(int id, const std::string& message);

  CIniFile configuration_;
  int seatShown_ = 0;
  std::optional<int> seatLoaded_;
  DWORD addressShown_ = 0;
  std::optional<DWORD> addressShownAtLoad_;  // what the file's address showed as
  std::string addressLoaded_;
  int portShown_ = 0;
  std::optional<int> portLoaded_;
  int choiceShown_ = 0;  // 0 = HWP first, 1 = images first, -1 = none checked
  std::optional<int> choiceLoaded_;
};

}  // namespace prefs
