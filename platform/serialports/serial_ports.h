// The machine's serial ports under COM<n> names, and the device that each name opens.
#pragma once

#include <string>
#include <vector>

// Mapping, used both for the list and for the device that the stepper controller opens:
// - SCANNER_SERIAL_DIR set and not empty: the entries COM<n> of that folder (usually symlinks to a
//   tty, a pty or a USB adapter) that lead to an existing file; COM<n> opens <folder>/COM<n>.
// - otherwise: COM<n> is /dev/ttyS<n-1>, listed only when the kernel reports a UART behind it.
// Any thread: reads the environment and the file system only.
namespace serialports {

// Port names "COM<n>" (n >= 1, no leading zeros), ascending by n.
std::vector<std::string> ListPortNames();

// The device path for COM<number>, derived from the number alone. A number below 1 gives a path
// that names no device, so opening it fails with the system's message.
std::string DevicePath(int number);

}  // namespace serialports
