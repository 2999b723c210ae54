// The browser view: shows the exam pages, is their window.external (45 host
// methods, in the order of the dispatch table in HostDispatch.cpp), receives
// the viewer's window messages and owns the objects of the native side.
//
// Host methods take and give ANSI text (code page 949); the dispatch layer
// converts from and to the page's strings. Each host method's body lives in
// the file of its own area (ChildViewLink.cpp, ChildViewDownload.cpp ...).
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/thread/thread.hpp>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "EventLog.h"
#include "ExamCrypto.h"
#include "HttpDownloadJob.h"
#include "PageProcessWatch.h"
#include "SoundPlayer.h"
#include "platform/browser.h"
#include "platform/codepage.h"
#include "platform/types.h"

class CCalculatorDlg;
class CNetworkClient;

// The view tells itself that the page it asked for has loaded (wParam: the
// number of that page switch).
constexpr UINT WM_PAGE_SWITCHED = WM_USER + 1008;

class CChildView {
 public:
  // The browser may be a fake in tests; the view owns it.
  explicit CChildView(std::unique_ptr<platform::IBrowserControl> browser);
  virtual ~CChildView();
  CChildView(const CChildView&) = delete;
  CChildView& operator=(const CChildView&) = delete;

  // Creates the view's window as a child of the parent (null: top level).
  BOOL Create(HWND parent);
  HWND GetSafeHwnd() const { return hwnd; }
  platform::IBrowserControl* Browser() const { return browser.get(); }

  void OnInitialUpdate();

  // Page calls (run on the UI thread only). While the view switches pages
  // (from its request for another page until that page has loaded) they are
  // held and then go to the new page in the order made; a held call counts
  // as run (1, TRUE). So is a call that finds the page shown gone (its
  // process ended, its link went): it waits for the page to be loaded again.
  // A call that reaches no page at all is logged as dropped.
  int ExecScript(const std::string& script);
  BOOL CallScriptFunction(std::string functionName, std::vector<std::string> arguments);

  // Window messages.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT OnHtmlCommand(WPARAM wParam, LPARAM lParam);
  void OnDestroy();
  // Stops the I/O service of the TCP link and waits for its network thread.
  void StopNetwork();
  // Downloads (ChildViewDownload.cpp).
  LRESULT OnDownloadProgress(WPARAM wParam, LPARAM lParam);
  LRESULT OnPkgDownloadDone(WPARAM wParam, LPARAM lParam);
  LRESULT OnFileDownloadDone(WPARAM wParam, LPARAM lParam);
  LRESULT OnDownloadRefused(WPARAM wParam, LPARAM lParam);
  LRESULT OnDownloadEndedSilently(WPARAM wParam, LPARAM lParam);
  // The sound player's notifications (ChildViewSound.cpp).
  LRESULT OnMciNotify(WPARAM wParam, LPARAM lParam);
  // Program control (ChildViewControl.cpp): the exit timer's WM_TIMER.
  LRESULT OnTimer(UINT_PTR id);
  // The window that gets ID_APP_EXIT when the exit timer fires: the view's
  // parent (the main frame) unless another is named here; a view without
  // either posts it to itself.
  void SetExitWindow(HWND window) { exitWindow = window; }

  // The browser's filters (ChildViewBrowser.cpp). OnBeforeNavigate2 sets
  // cancel to refuse the navigation; OnShowContextMenu answers true to let
  // the browser show its own menu; OnTranslateAccelerator answers true when
  // it swallowed the key message.
  void OnBeforeNavigate2(const std::string& url, BOOL* cancel);
  bool OnShowContextMenu(DWORD kind);
  bool OnTranslateAccelerator(UINT message, UINT virtualKey);
  // The process that ran the page ended: logged, and the page the examinee
  // was on is loaded again; when it ends again shortly after, the viewer
  // says so in a box and ends as at a normal exit, putting the PC back.
  void OnPageProcessEnded(const std::string& reason);
  // A load of the page failed, or ended; the page switch under way ends
  // with WM_PAGE_SWITCHED (lParam: 1 when the load failed). A load that
  // failed, or has not ended within kPageLoadTryMs (the view's timer
  // kPageSwitchTimer), is made again, kPageLoadTries times in all; then the
  // main page is loaded instead, with a box that says so. When that fails
  // too, the calls held go to the page shown.
  void OnLoadFailed();
  void OnLoadEnded();
  LRESULT OnPageSwitched(WPARAM serial, LPARAM failed);
  LRESULT OnPageSwitchTimer();
  static constexpr UINT_PTR kPageSwitchTimer = 102;
  // The pages carried in the program (HTML resources).
  static constexpr int kMainPage = 20000;
  static constexpr int kViewerPage = 20005;
  static constexpr UINT kPageLoadTryMs = 10000;
  static constexpr int kPageLoadTries = 3;
  // Another bound for each try (tests).
  void SetPageLoadTryMs(UINT ms) { pageLoadTryMs = ms; }

  // Host methods, in dispatch order 1 to 45.
  void close();
  std::string getProgramPath();
  std::string getAppPath();
  std::string getProgramVersion();
  void connect(const std::string& address);
  void disconnect();
  BOOL isConnected();
  void sendPacket(const std::string& text);
  std::string loadData(const std::string& implPlanId, const std::string& suno);
  BOOL saveData(const std::string& implPlanId, const std::string& suno, const std::string& text);
  std::string loadFile(const std::string& path);
  std::string loadAnsiFile(const std::string& path);
  BOOL saveFile(const std::string& path, const std::string& text);
  void eventLog(const std::string& category, const std::string& text);
  void deleteFile(const std::string& path);
  void deleteDirectory(const std::string& path);
  short getMasterVolume();
  void setMasterVolume(short level);
  void downloadPkgFile(const std::string& implPlanId, const std::string& suno, const std::string& url);
  void downloadFile(const std::string& localPath, const std::string& url);
  std::string getConfig();
  void navigatePath(const std::string& path);
  void setSessionData(const std::string& key, const std::string& value);
  std::string getSessionData(const std::string& key);
  void clearSessionData();
  void playSound(const std::string& file);
  void stopSound();
  std::string getPublicKey();
  std::string decryptAESKey(const std::string& wrappedKeyBase64);
  void updateProgram(const std::string& url);
  void exitWindows();
  void unInstall();
  BOOL nativeConfirm(const std::string& text);
  void unzipFile(const std::string& zipPath);
  std::string browseFile(const std::string& defaultExtension, const std::string& filter);
  BOOL decryptOfflinePkgFile(const std::string& packagePath, const std::string& key);
  BOOL copyFile(const std::string& source, const std::string& destination);
  BOOL checkFile(const std::string& path);
  void moveFile(const std::string& source, const std::string& destination);
  void openDirectory(const std::string& path);
  void removeHwpCtrlBorder();
  BOOL checkHwpCtrlEnv();
  void showCalculator(BOOL show);
  void setLogPath(const std::string& path);
  void installCursorHook();

  // The file that the pages' log lines go to ("" = the daily file).
  const std::string& LogPath() const { return logPath; }
  // The calculator pop-up, none until the first showCalculator(TRUE) and
  // again after it was closed (ChildViewCalculator.cpp).
  CCalculatorDlg* Calculator() const { return calculator; }

 private:
  std::unique_ptr<platform::IBrowserControl> browser;
  // The browser's way back into the view: window.external and the filters.
  std::unique_ptr<platform::IBrowserEvents> browserHost;
  CPageProcessWatch pageProcess;
  HWND hwnd = nullptr;
  // The page switch (ChildViewBrowser.cpp): whether one is under way, its
  // number, and the page calls held for the new page, oldest first. A page
  // call made while held calls wait joins them, so the order stays.
  struct PageCall {
    bool isScript = false;
    std::string text;  // the script, or the function's name
    std::vector<std::string> arguments;
  };
  // The switch loads a page carried in the program, or the page shown again
  // (kReloadPage); it counts its tries. When the last page could not be
  // loaded, the view gives up on it (pageGivenUp) until a page loads: calls
  // that find no page are dropped meanwhile, not held.
  static constexpr int kReloadPage = 0;
  bool pageSwitching = false;
  WPARAM pageSwitchSerial = 0;
  int pageSwitchTarget = kReloadPage;
  int pageLoadTries = 0;
  bool pageLoadFailed = false;
  bool pageGivenUp = false;
  UINT pageLoadTryMs = kPageLoadTryMs;
  std::deque<PageCall> heldPageCalls;
  // Before each load that the view asks for; load: make the load too.
  void BeginPageSwitch(int target, bool load = true);
  void LoadSwitchTarget();
  // The page's load failed or did not end: it is made again, or the main
  // page is loaded, or the view gives up.
  void RetryPageLoad(const std::string& why);
  // The held calls go to the page shown now, one at a time.
  void EndPageSwitch();
  bool HoldPageCall(PageCall& call);
  // How a page call ended: it ran; it ran and failed (no such function, or
  // it threw); the page shown was gone (the call waits for it); no page was
  // there to take it.
  enum class PageCallEnd { kRan, kFailed, kPageGone, kNoPage };
  // Runs the call; one that finds the page gone waits for it (first among
  // the calls held, being the oldest), one that reaches no page is logged.
  PageCallEnd MakePageCall(PageCall call);
  PageCallEnd RunPageCall(const PageCall& call);
  void LogDroppedPageCall(const PageCall& call, const std::string& why);

  // Fields of the other areas join here as they are built, in the order of
  // the view's field table.
  // TCP link to the proctor's PC (ChildViewLink.cpp): the service is reset
  // before each connection; the client and the thread are those of the latest
  // attempt.
  boost::asio::io_context ioService;
  CNetworkClient* client = nullptr;
  boost::thread ioThread;
  // Exam-package cryptography (ChildViewCrypto.cpp): the key pair is made as
  // the view is built; the package key is kept in memory only.
  CExamCrypto crypto;
  // Package and file downloads (ChildViewDownload.cpp): the latest package
  // request, the download job, and the requests of the package downloads
  // started and not yet completed, oldest first.
  std::map<std::string, std::string> downloadInfo;
  CHttpDownloadJob download;
  std::deque<std::map<std::string, std::string>> packageRuns;
  std::map<std::string, std::string> sessionData;
  // Saves of data.sav that fail show one box per kind of failure (not one per
  // save); a save that succeeds makes the next failure news again.
  CErrorBoxGate saveFailureBoxes{platform::Utf8ToAnsi("파일 저장 오류")};
  // The sound player (ChildViewSound.cpp): startPending while a sound is
  // opened and is to play once its open completes; playing from then until
  // it ends, fails or is stopped.
  CSoundPlayer player;
  bool playing = false;
  bool startPending = false;
  CCalculatorDlg* calculator = nullptr;
  std::string logPath;
  // Program control (ChildViewControl.cpp): the armed exit timer's id (0:
  // none), what to start as the program ends, and the downloader's
  // parameters. The flags are never cleared: a close request is final.
  UINT_PTR exitTimer = 0;
  BOOL runUpdater = FALSE;
  BOOL runUninstaller = FALSE;
  std::string updaterParams;
  HWND exitWindow = nullptr;

  void StartUpdater();
  void StartUninstaller();
  // The top of the view's window chain: the owner of the view's own boxes.
  HWND MainWindow() const;
};
