// Host methods that this build does not have yet. Each refuses the page's
// call with a script exception; the area that builds a method deletes its
// stub here.
#include "ChildView.h"
#include "HostDispatch.h"

void CChildView::close() { throw CNotBuiltException("close"); }
std::string CChildView::getProgramPath() { throw CNotBuiltException("getProgramPath"); }
std::string CChildView::getAppPath() { throw CNotBuiltException("getAppPath"); }
std::string CChildView::getProgramVersion() { throw CNotBuiltException("getProgramVersion"); }
std::string CChildView::loadData(const std::string&, const std::string&) { throw CNotBuiltException("loadData"); }
void CChildView::saveData(const std::string&, const std::string&, const std::string&) { throw CNotBuiltException("saveData"); }
std::string CChildView::loadFile(const std::string&) { throw CNotBuiltException("loadFile"); }
std::string CChildView::loadAnsiFile(const std::string&) { throw CNotBuiltException("loadAnsiFile"); }
BOOL CChildView::saveFile(const std::string&, const std::string&) { throw CNotBuiltException("saveFile"); }
void CChildView::eventLog(const std::string&, const std::string&) { throw CNotBuiltException("eventLog"); }
void CChildView::deleteFile(const std::string&) { throw CNotBuiltException("deleteFile"); }
void CChildView::deleteDirectory(const std::string&) { throw CNotBuiltException("deleteDirectory"); }
short CChildView::getMasterVolume() { throw CNotBuiltException("getMasterVolume"); }
void CChildView::setMasterVolume(short) { throw CNotBuiltException("setMasterVolume"); }
std::string CChildView::getConfig() { throw CNotBuiltException("getConfig"); }
void CChildView::navigatePath(const std::string&) { throw CNotBuiltException("navigatePath"); }
void CChildView::setSessionData(const std::string&, const std::string&) { throw CNotBuiltException("setSessionData"); }
std::string CChildView::getSessionData(const std::string&) { throw CNotBuiltException("getSessionData"); }
void CChildView::clearSessionData() { throw CNotBuiltException("clearSessionData"); }
void CChildView::playSound(const std::string&) { throw CNotBuiltException("playSound"); }
void CChildView::stopSound() { throw CNotBuiltException("stopSound"); }
void CChildView::updateProgram(const std::string&) { throw CNotBuiltException("updateProgram"); }
void CChildView::exitWindows() { throw CNotBuiltException("exitWindows"); }
void CChildView::unInstall() { throw CNotBuiltException("unInstall"); }
BOOL CChildView::nativeConfirm(const std::string&) { throw CNotBuiltException("nativeConfirm"); }
std::string CChildView::browseFile(const std::string&, const std::string&) { throw CNotBuiltException("browseFile"); }
BOOL CChildView::copyFile(const std::string&, const std::string&) { throw CNotBuiltException("copyFile"); }
BOOL CChildView::checkFile(const std::string&) { throw CNotBuiltException("checkFile"); }
void CChildView::moveFile(const std::string&, const std::string&) { throw CNotBuiltException("moveFile"); }
void CChildView::openDirectory(const std::string&) { throw CNotBuiltException("openDirectory"); }
void CChildView::removeHwpCtrlBorder() { throw CNotBuiltException("removeHwpCtrlBorder"); }
BOOL CChildView::checkHwpCtrlEnv() { throw CNotBuiltException("checkHwpCtrlEnv"); }
void CChildView::showCalculator(BOOL) { throw CNotBuiltException("showCalculator"); }
void CChildView::setLogPath(const std::string&) { throw CNotBuiltException("setLogPath"); }
void CChildView::installCursorHook() { throw CNotBuiltException("installCursorHook"); }
