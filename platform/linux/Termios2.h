#pragma once
// Baud rates outside the classic B-constants (14400, 56000, 128000, 256000)
// can only be set through the kernel's termios2 interface. Its header cannot
// live beside <termios.h>, so these calls have a translation unit of their own.

#include <cstdint>

// Sets both directions of the open terminal `fd` to `baudRate` bits per
// second, leaving every other setting as it is.
bool SetCustomBaudRate(int fd, uint32_t baudRate);

// The output speed the terminal really holds, whichever way it was set.
bool ReadDeviceBaudRate(int fd, uint32_t& baudRate);
