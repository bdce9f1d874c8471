// The plug-in contract between the host scanning application and every scanner plug-in.
#pragma once

#include <string>

#include "GenericException.h"
#include "lattice/raster.h"

// The contract must not drag wxWidgets into plug-ins that do not link it.
class wxWindow;

// Values reported by GetState().
enum ScannerState : int {
    ScannerReady = 1,
    ScannerMovingToStart = 2,
    ScannerMovingToPlace = 3,
    ScannerWaiting = 4,
    ScannerAcquiring = 5,
    ScannerFailed = 6,
    ScannerCreated = 7,
};

// Root of the contract. The order of the virtual operations is the binary interface: never reorder.
class IScannerBase {
public:
    // The exception type the plug-ins throw across the contract. Open alone may also pass on the
    // file-system library's error when the settings folder cannot be inspected or made.
    class Exception : public virtual CGenericException {
    public:
        explicit Exception(const char* text) : CGenericException(text) {}
        Exception(const Exception&) = default;
    };

    virtual int GetInterfaceVersion() = 0;  // slot 0
    virtual ~IScannerBase() {}              // slot 1
};

// Version 1 of the contract: slots 2 to 13.
class IScanner01 : public IScannerBase {
public:
    virtual std::string GetDescription() = 0;                  // slot 2
    virtual std::string GetEmptyText() = 0;                    // slot 3
    virtual int GetState() = 0;                                // slot 4
    virtual int GetZero() = 0;                                 // slot 5
    virtual void Open() = 0;                                   // slot 6
    virtual void Close() = 0;                                  // slot 7
    virtual void StartScan() = 0;                              // slot 8
    virtual void StopScan() = 0;                               // slot 9
    virtual void DoNothing() = 0;                              // slot 10
    virtual double GetProgress() = 0;                          // slot 11
    virtual bool ShowSettingsDialog(wxWindow* parent) = 0;     // slot 12
    virtual raster_descriptor_t GetRasterDescriptor() = 0;     // slot 13
};

// Throws the contract's exception: with the text alone, or with the suffix that names the throwing
// source and line ("<text>\nfile: <source>, line: <line>"). The plug-ins throw it only through these.
[[noreturn]] void ThrowScannerError(const std::string& text);
[[noreturn]] void ThrowScannerError(const std::string& text, const char* source, int line);

// The one export of every plug-in: creates a scanner that the caller owns.
#define SCANNER_CREATE_SYMBOL "c99d51d064bd24b6092805d46c23e0158"
using ScannerCreateFunction = IScanner01* (*)();

extern "C" __attribute__((visibility("default"))) IScanner01* c99d51d064bd24b6092805d46c23e0158();
