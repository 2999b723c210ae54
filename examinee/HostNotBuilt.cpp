// Host methods that this build does not have yet. Each refuses the page's
// call with a script exception; the area that builds a method deletes its
// stub here.
#include "ChildView.h"
#include "HostDispatch.h"

void CChildView::close() { throw CNotBuiltException("close"); }
std::string CChildView::getProgramPath() { throw CNotBuiltException("getProgramPath"); }
std::string CChildView::getAppPath() { throw CNotBuiltException("getAppPath"); }
std::string CChildView::getProgramVersion() { throw CNotBuiltException("getProgramVersion"); }
std::string CChildView::getConfig() { throw CNotBuiltException("getConfig"); }
void CChildView::navigatePath(const std::string&) { throw CNotBuiltException("navigatePath"); }
void CChildView::updateProgram(const std::string&) { throw CNotBuiltException("updateProgram"); }
void CChildView::exitWindows() { throw CNotBuiltException("exitWindows"); }
void CChildView::unInstall() { throw CNotBuiltException("unInstall"); }
BOOL CChildView::nativeConfirm(const std::string&) { throw CNotBuiltException("nativeConfirm"); }
void CChildView::removeHwpCtrlBorder() { throw CNotBuiltException("removeHwpCtrlBorder"); }
BOOL CChildView::checkHwpCtrlEnv() { throw CNotBuiltException("checkHwpCtrlEnv"); }
void CChildView::showCalculator(BOOL) { throw CNotBuiltException("showCalculator"); }
void CChildView::installCursorHook() { throw CNotBuiltException("installCursorHook"); }
