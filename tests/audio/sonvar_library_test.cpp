// The built libsonvar.so, loaded as a program loads it: its seven names, and
// nothing else, in the dynamic symbol table, and the Core Audio device on a
// machine without a sound card (the tests' ALSA configuration has none).
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include "TestSupport.h"
#include "platform/types.h"

namespace {

const std::string kLibrary = std::string(EXAMORA_STAGE_DIR) + "/libsonvar.so";
const std::set<std::string> kExports = {"InitAudio",      "SetInitAudio", "GetMICVolum", "ChangeMICVolum",
                                        "GetMasterVolume", "ChangeVolume", "DestoryAudio"};

using InitFn = int (*)(HWND);
using GetFn = int (*)(float*, BOOL*);
using SetFn = int (*)(float, BOOL);
using DestroyFn = int (*)();

class SonvarLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    // The library reads the version when a device is first asked for.
    setenv("EXAMORA_WINDOWS_VERSION", "6", 1);
    handle = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
  }
  void TearDown() override {
    if (handle) dlclose(handle);
  }
  template <class Fn>
  Fn Find(const char* name) {
    return reinterpret_cast<Fn>(dlsym(handle, name));
  }

  void* handle = nullptr;
};

TEST_F(SonvarLibrary, ExportsTheSevenNamesAndNothingElse) {
  for (const auto& name : kExports) EXPECT_NE(dlsym(handle, name.c_str()), nullptr) << name;
  // The C++ inside stays inside.
  EXPECT_EQ(dlsym(handle, "_ZN8platform11GetSettingsEv"), nullptr);
  EXPECT_EQ(dlsym(handle, "_ZN9CSonvarXP4InitEP6HWND__"), nullptr);

  const std::string table = testsupport::RunOutput("nm -D --defined-only '" + kLibrary + "'");
  std::set<std::string> defined;
  std::istringstream lines(table);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (fields >> address >> type >> name) defined.insert(name);
  }
  EXPECT_EQ(defined, kExports) << table;
}

TEST_F(SonvarLibrary, CoreAudioDeviceWithoutSoundCard) {
  auto init = Find<InitFn>("InitAudio");
  auto getMaster = Find<GetFn>("GetMasterVolume");
  auto getMic = Find<GetFn>("GetMICVolum");
  auto change = Find<SetFn>("ChangeVolume");
  auto changeMic = Find<SetFn>("ChangeMICVolum");
  auto setInit = Find<InitFn>("SetInitAudio");
  auto destroy = Find<DestroyFn>("DestoryAudio");
  ASSERT_TRUE(init && getMaster && getMic && change && changeMic && setInit && destroy);

  float level = -1.0f;
  BOOL mute = -1;
  EXPECT_EQ(getMaster(&level, &mute), 0);
  EXPECT_EQ(level, 0.0f);
  EXPECT_EQ(mute, 0);

  EXPECT_EQ(init(nullptr), 1);
  EXPECT_EQ(setInit(nullptr), 0);  // no default playback endpoint
  level = -1.0f;
  mute = -1;
  EXPECT_EQ(getMaster(&level, &mute), 0);
  EXPECT_EQ(level, 0.0f);
  EXPECT_EQ(mute, 0);
  EXPECT_EQ(getMic(&level, &mute), 0);
  EXPECT_EQ(change(0.5f, FALSE), 0);
  EXPECT_EQ(changeMic(0.5f, FALSE), 0);
  EXPECT_EQ(destroy(), 1);
  EXPECT_EQ(destroy(), 1);
  EXPECT_EQ(change(0.5f, FALSE), 0);
}

// Without a sound card the library's calls fail quietly: ALSA's own
// messages never reach standard error, through either device.
TEST_F(SonvarLibrary, NothingIsPrintedOnStandardErrorWithoutASoundCard) {
  auto init = Find<InitFn>("InitAudio");
  auto getMaster = Find<GetFn>("GetMasterVolume");
  auto change = Find<SetFn>("ChangeVolume");
  auto getMic = Find<GetFn>("GetMICVolum");
  auto destroy = Find<DestroyFn>("DestoryAudio");
  ASSERT_TRUE(init && getMaster && change && getMic && destroy);
  testsupport::TempDir dir;
  const std::string captured = dir.Native("stderr.txt");
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  const int file = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(saved, 0);
  ASSERT_GE(file, 0);
  dup2(file, STDERR_FILENO);
  close(file);
  float level = 0.0f;
  BOOL mute = 0;
  init(nullptr);
  getMaster(&level, &mute);
  change(0.5f, FALSE);
  getMic(&level, &mute);
  destroy();
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  EXPECT_EQ(testsupport::ReadFile(captured), "");
}

}  // namespace
