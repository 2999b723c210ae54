// The viewer's top-level windows on the screen, by the handle of the window
// that owns each (the main frame's): a pop-up finds there the window it
// stays above and is centred over.
#pragma once

#include "platform/types.h"

typedef struct _GtkWidget GtkWidget;

namespace platform {

// Notes (or, with a null window, forgets) the screen window of a handle.
void RegisterScreenWindow(HWND owner, GtkWidget* window);
// The screen window of the handle or of its nearest ancestor that has one;
// null when none has.
GtkWidget* ScreenWindowOf(HWND window);

// Takes a screen window down: its signals to `handlers` go, the content it
// holds is taken out first (its owner keeps it), the window is destroyed and
// its reference dropped; `window` is null afterwards.
void DestroyScreenWindow(GtkWidget*& window, GtkWidget* content, void* handlers);

}  // namespace platform
