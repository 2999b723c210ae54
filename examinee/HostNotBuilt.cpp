// Host methods that this build does not have yet. Each refuses the page's
// call with a script exception; the area that builds a method deletes its
// stub here.
#include "ChildView.h"
#include "HostDispatch.h"

void CChildView::showCalculator(BOOL) { throw CNotBuiltException("showCalculator"); }
