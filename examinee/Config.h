// The viewer's settings: six values from config.ini in the program folder and
// the offline flag from the command line. One record per process.
#pragma once

#include <string>

class CConfig {
 public:
  static CConfig* GetInstance();

  bool Load();
  std::string ToJson() const;
  std::string GetSrc() const { return src; }
  std::string GetRenderMethod() const { return renderMethod; }

  std::string src;
  std::string serverAddr;
  std::string lang;
  std::string renderMethod;
  int serverPort = 0;
  int seatNo = 0;
  bool isOffline = false;
};
