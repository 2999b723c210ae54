#include "HostDispatch.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <strings.h>
#include <variant>

#include "ChildView.h"
#include "platform/codepage.h"

namespace {

using platform::ExternalResult;
using platform::ScriptValue;

// One converted argument: an ANSI string, a short or a BOOL.
struct Arg {
  std::string text;
  short number = 0;
  BOOL flag = FALSE;
};
using Args = std::vector<Arg>;

// A method's result before it goes back to the page.
struct Ret {
  HostType type = HostType::kNone;
  std::string text;
  short number = 0;
  BOOL flag = FALSE;
};

Ret None() { return {}; }
Ret Str(std::string s) { return {HostType::kString, std::move(s), 0, FALSE}; }
Ret Short(short n) { return {HostType::kShort, {}, n, FALSE}; }
Ret Bool(BOOL b) { return {HostType::kBool, {}, 0, b}; }

constexpr HostType S = HostType::kString;
constexpr HostType P = HostType::kPath;
constexpr HostType N = HostType::kShort;
constexpr HostType B = HostType::kBool;
constexpr HostType V = HostType::kNone;

struct Entry {
  HostMethodInfo info;
  std::function<Ret(CChildView&, const Args&)> invoke;
};

const std::vector<Entry>& Table() {
  static const std::vector<Entry> table = {
      {{"close", {}, V}, [](CChildView& v, const Args&) { v.close(); return None(); }},
      {{"getProgramPath", {}, S}, [](CChildView& v, const Args&) { return Str(v.getProgramPath()); }},
      {{"getAppPath", {}, S}, [](CChildView& v, const Args&) { return Str(v.getAppPath()); }},
      {{"getProgramVersion", {}, S}, [](CChildView& v, const Args&) { return Str(v.getProgramVersion()); }},
      {{"connect", {S}, V}, [](CChildView& v, const Args& a) { v.connect(a[0].text); return None(); }},
      {{"disconnect", {}, V}, [](CChildView& v, const Args&) { v.disconnect(); return None(); }},
      {{"isConnected", {}, B}, [](CChildView& v, const Args&) { return Bool(v.isConnected()); }},
      {{"sendPacket", {S}, V}, [](CChildView& v, const Args& a) { v.sendPacket(a[0].text); return None(); }},
      {{"loadData", {P, P}, S}, [](CChildView& v, const Args& a) { return Str(v.loadData(a[0].text, a[1].text)); }},
      {{"saveData", {P, P, S}, B},
       [](CChildView& v, const Args& a) { return Bool(v.saveData(a[0].text, a[1].text, a[2].text)); }},
      {{"loadFile", {P}, S}, [](CChildView& v, const Args& a) { return Str(v.loadFile(a[0].text)); }},
      {{"loadAnsiFile", {P}, S}, [](CChildView& v, const Args& a) { return Str(v.loadAnsiFile(a[0].text)); }},
      {{"saveFile", {P, S}, B}, [](CChildView& v, const Args& a) { return Bool(v.saveFile(a[0].text, a[1].text)); }},
      {{"eventLog", {S, S}, V}, [](CChildView& v, const Args& a) { v.eventLog(a[0].text, a[1].text); return None(); }},
      {{"deleteFile", {P}, V}, [](CChildView& v, const Args& a) { v.deleteFile(a[0].text); return None(); }},
      {{"deleteDirectory", {P}, V}, [](CChildView& v, const Args& a) { v.deleteDirectory(a[0].text); return None(); }},
      {{"getMasterVolume", {}, N}, [](CChildView& v, const Args&) { return Short(v.getMasterVolume()); }},
      {{"setMasterVolume", {N}, V}, [](CChildView& v, const Args& a) { v.setMasterVolume(a[0].number); return None(); }},
      {{"downloadPkgFile", {P, P, S}, V},
       [](CChildView& v, const Args& a) { v.downloadPkgFile(a[0].text, a[1].text, a[2].text); return None(); }},
      {{"downloadFile", {P, S}, V},
       [](CChildView& v, const Args& a) { v.downloadFile(a[0].text, a[1].text); return None(); }},
      {{"getConfig", {}, S}, [](CChildView& v, const Args&) { return Str(v.getConfig()); }},
      {{"navigatePath", {S}, V}, [](CChildView& v, const Args& a) { v.navigatePath(a[0].text); return None(); }},
      {{"setSessionData", {S, S}, V},
       [](CChildView& v, const Args& a) { v.setSessionData(a[0].text, a[1].text); return None(); }},
      {{"getSessionData", {S}, S}, [](CChildView& v, const Args& a) { return Str(v.getSessionData(a[0].text)); }},
      {{"clearSessionData", {}, V}, [](CChildView& v, const Args&) { v.clearSessionData(); return None(); }},
      {{"playSound", {P}, V}, [](CChildView& v, const Args& a) { v.playSound(a[0].text); return None(); }},
      {{"stopSound", {}, V}, [](CChildView& v, const Args&) { v.stopSound(); return None(); }},
      {{"getPublicKey", {}, S}, [](CChildView& v, const Args&) { return Str(v.getPublicKey()); }},
      {{"decryptAESKey", {S}, S}, [](CChildView& v, const Args& a) { return Str(v.decryptAESKey(a[0].text)); }},
      {{"updateProgram", {S}, V}, [](CChildView& v, const Args& a) { v.updateProgram(a[0].text); return None(); }},
      {{"exitWindows", {}, V}, [](CChildView& v, const Args&) { v.exitWindows(); return None(); }},
      {{"unInstall", {}, V}, [](CChildView& v, const Args&) { v.unInstall(); return None(); }},
      {{"nativeConfirm", {S}, B}, [](CChildView& v, const Args& a) { return Bool(v.nativeConfirm(a[0].text)); }},
      {{"unzipFile", {P}, V}, [](CChildView& v, const Args& a) { v.unzipFile(a[0].text); return None(); }},
      {{"browseFile", {S, S}, S}, [](CChildView& v, const Args& a) { return Str(v.browseFile(a[0].text, a[1].text)); }},
      {{"decryptOfflinePkgFile", {P, S}, B},
       [](CChildView& v, const Args& a) { return Bool(v.decryptOfflinePkgFile(a[0].text, a[1].text)); }},
      {{"copyFile", {P, P}, B}, [](CChildView& v, const Args& a) { return Bool(v.copyFile(a[0].text, a[1].text)); }},
      {{"checkFile", {P}, B}, [](CChildView& v, const Args& a) { return Bool(v.checkFile(a[0].text)); }},
      {{"moveFile", {P, P}, V}, [](CChildView& v, const Args& a) { v.moveFile(a[0].text, a[1].text); return None(); }},
      {{"openDirectory", {P}, V}, [](CChildView& v, const Args& a) { v.openDirectory(a[0].text); return None(); }},
      {{"removeHwpCtrlBorder", {}, V}, [](CChildView& v, const Args&) { v.removeHwpCtrlBorder(); return None(); }},
      {{"checkHwpCtrlEnv", {}, B}, [](CChildView& v, const Args&) { return Bool(v.checkHwpCtrlEnv()); }},
      {{"showCalculator", {B}, V}, [](CChildView& v, const Args& a) { v.showCalculator(a[0].flag); return None(); }},
      {{"setLogPath", {P}, V}, [](CChildView& v, const Args& a) { v.setLogPath(a[0].text); return None(); }},
      {{"installCursorHook", {}, V}, [](CChildView& v, const Args&) { v.installCursorHook(); return None(); }},
  };
  return table;
}

// A text that the script would turn into a number: optional blanks around
// a decimal or hexadecimal number; the empty text is none.
bool ParseNumber(const std::string& text, double& out) {
  const char* begin = text.c_str();
  while (*begin == ' ' || *begin == '\t') ++begin;
  if (*begin == '\0') return false;
  errno = 0;
  char* end = nullptr;
  out = std::strtod(begin, &end);
  if (end == begin) return false;
  while (*end == ' ' || *end == '\t') ++end;
  return *end == '\0' && text.find('\0') == std::string::npos;
}

std::string ArgumentCountText(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " argument" : " arguments");
}

}  // namespace

const std::vector<HostMethodInfo>& HostMethods() {
  static const std::vector<HostMethodInfo> infos = [] {
    std::vector<HostMethodInfo> list;
    for (const Entry& e : Table()) list.push_back(e.info);
    return list;
  }();
  return infos;
}

int HostMethodId(const std::string& name) {
  const auto& table = Table();
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (name == table[i].info.name) return static_cast<int>(i) + 1;
  }
  return 0;
}

bool ToAnsiString(const ScriptValue& value, std::string& out) {
  switch (value.type) {
    case ScriptValue::Type::kUndefined: out.clear(); return true;
    case ScriptValue::Type::kNull: return false;
    default: out = platform::Utf8ToAnsi(value.text); return true;
  }
}

bool ToShort(const ScriptValue& value, short& out) {
  double number = 0;
  switch (value.type) {
    case ScriptValue::Type::kUndefined: out = 0; return true;
    case ScriptValue::Type::kBoolean: out = value.boolean ? -1 : 0; return true;
    case ScriptValue::Type::kNumber: number = value.number; break;
    case ScriptValue::Type::kString:
      if (!ParseNumber(value.text, number)) return false;
      break;
    default: return false;
  }
  if (!std::isfinite(number)) return false;
  // Halves go to the even neighbour, as the automation conversion does.
  double rounded = std::nearbyint(number);
  if (rounded < -32768.0 || rounded > 32767.0) return false;
  out = static_cast<short>(rounded);
  return true;
}

bool ToBool(const ScriptValue& value, BOOL& out) {
  switch (value.type) {
    case ScriptValue::Type::kUndefined: out = FALSE; return true;
    case ScriptValue::Type::kBoolean: out = value.boolean ? TRUE : FALSE; return true;
    case ScriptValue::Type::kNumber: out = value.number != 0 ? TRUE : FALSE; return true;
    case ScriptValue::Type::kString: {
      if (strcasecmp(value.text.c_str(), "true") == 0 && value.text.size() == 4) {
        out = TRUE;
        return true;
      }
      if (strcasecmp(value.text.c_str(), "false") == 0 && value.text.size() == 5) {
        out = FALSE;
        return true;
      }
      double number = 0;
      if (!ParseNumber(value.text, number)) return false;
      out = number != 0 ? TRUE : FALSE;
      return true;
    }
    default: return false;
  }
}

ExternalResult DispatchHostCall(CChildView& view, const std::string& name, const std::vector<ScriptValue>& args) {
  int id = HostMethodId(name);
  if (id == 0) return ExternalResult::Exception("window.external has no method " + name);
  const Entry& entry = Table()[static_cast<std::size_t>(id - 1)];
  const auto& parameters = entry.info.parameters;
  std::string method = std::string("window.external.") + entry.info.name;
  if (args.size() != parameters.size()) {
    return ExternalResult::Exception(method + " takes " + ArgumentCountText(parameters.size()) + ", " +
                                     std::to_string(args.size()) + " given");
  }
  Args converted(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    bool ok = false;
    switch (parameters[i]) {
      case HostType::kString:
        ok = ToAnsiString(args[i], converted[i].text);
        // A text ends at its first zero, as the methods take C strings.
        converted[i].text.resize(std::min(converted[i].text.size(), converted[i].text.find('\0')));
        break;
      case HostType::kPath: ok = ToAnsiString(args[i], converted[i].text); break;
      case HostType::kShort: ok = ToShort(args[i], converted[i].number); break;
      case HostType::kBool: ok = ToBool(args[i], converted[i].flag); break;
      case HostType::kNone: break;
    }
    if (!ok) {
      return ExternalResult::Exception(method + ": argument " + std::to_string(i + 1) + " (" + args[i].text +
                                       ") cannot be converted");
    }
  }
  Ret ret;
  try {
    ret = entry.invoke(view, converted);
  } catch (const CHostException& e) {
    return ExternalResult::Exception(e.what());
  } catch (const std::exception& e) {
    return ExternalResult::Exception(method + " failed: " + e.what());
  } catch (...) {
    return ExternalResult::Exception(method + " failed");
  }
  switch (ret.type) {
    case HostType::kString:
    case HostType::kPath: return ExternalResult::Value(ScriptValue::String(platform::AnsiToUtf8(ret.text)));
    case HostType::kShort: return ExternalResult::Value(ScriptValue::Number(ret.number));
    case HostType::kBool: return ExternalResult::Value(ScriptValue::Boolean(ret.flag != FALSE));
    case HostType::kNone: break;
  }
  return ExternalResult::Value(ScriptValue::Undefined());
}
