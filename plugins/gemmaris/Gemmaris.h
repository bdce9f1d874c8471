// The Gemmaris plug-in's scanner: two frame grabbers merged into one image, and an MForce stage.
#pragma once

#include "StageScanner.h"

// The stage scanner on the module's dual-grabber camera (g_camera), which a scan gives the length of
// its travel in micrometres; the camera turns the length into lines and sums camera lines itself.
// Threads: as StageScanner.
class CScanner : public StageScanner {
public:
    CScanner();
};

extern CScanner* g_pScanner;
