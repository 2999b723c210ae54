/*
 * Reads the viewer's settings from config.ini in the program folder into one process-wide CConfig
 * and turns them into compact JSON. GetInstance makes the record on its first call and keeps it in
 * a function-local shared_ptr. Load refills every field and resets isOffline to false, so a caller
 * sets the offline flag only after Load.
 */
#include "Config.h"

#include <json/json.h>

#include <memory>

#include "IniFile.h"
#include "Utilities.h"

namespace {
std::shared_ptr<CConfig>& Holder() {
  static std::shared_ptr<CConfig> holder;
  return holder;
}
}  // namespace

CConfig* CConfig::GetInstance() {
  std::shared_ptr<CConfig>& holder = Holder();
  if (!holder) holder = std::make_shared<CConfig>();
  return holder.get();
}

bool CConfig::Load() {
  CIniFile ini;
  if (!ini.Load(GetModulePath() + "\\config.ini")) return false;
  src = ini.GetString("app", "src", "");
  lang = ini.GetString("app", "lang", "ko_KR");
  serverAddr = ini.GetString("server", "addr", "");
  serverPort = ini.GetInt("server", "port", 22005);
  seatNo = ini.GetInt("seat", "no", 0);
  renderMethod = ini.GetString("render", "method", "hwp");
  isOffline = false;
  // The port and the render method have defaults, so they never fail this check. A seat of 0,
  // which is also the default for a missing key, does fail it.
  return !src.empty() && !lang.empty() && !serverAddr.empty() && seatNo != 0;
}

std::string CConfig::ToJson() const {
  Json::Value root(Json::objectValue);
  root["serverAddr"] = serverAddr;
  root["serverPort"] = serverPort;
  root["seatNo"] = seatNo;
  root["lang"] = lang;
  root["isOffline"] = isOffline;
  root["renderMethod"] = renderMethod;
  // Compact, members in key order; ANSI bytes pass through unescaped.
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  std::string text = Json::writeString(builder, root);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}
