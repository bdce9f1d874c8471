// The Ferrolin plug-in's scanner: one frame-grabber line-scan camera and an MForce stage.
#pragma once

#include "StageScanner.h"

// The stage scanner on the module's one grabber camera (g_camera), which a scan gives its line count.
// Threads: as StageScanner.
class CScanner : public StageScanner {
public:
    CScanner();
};

extern CScanner* g_pScanner;
