// Shows a plug-in's settings dialog over a window of the host, as the scanning application does.
#pragma once

#include "IScanner01.h"

// Starts wxWidgets once (needs a display), shows slot 12 over a host frame, returns its result.
bool ShowDialogOnHostFrame(IScanner01& scanner);
// Ends wxWidgets if it was started.
void ShutDownDialogHost();
