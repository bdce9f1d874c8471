// The scan thread is the scan worker's (ScanWorker.h); this name stays for the files that include it.
#pragma once

#include "ScanWorker.h"
