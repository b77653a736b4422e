/*
 * Reads and sets a terminal's speed as a plain number through ioctl; a call broken off by a signal
 * is repeated, and another error gives false.
 */
#include "platform/linux/Termios2.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace {

bool GetTermios2(int fd, termios2& settings) {
    int result;
    do {
        result = ioctl(fd, TCGETS2, &settings);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

}  // namespace

bool SetCustomBaudRate(int fd, uint32_t baudRate) {
    termios2 settings{};
    if (!GetTermios2(fd, settings)) return false;
    // Old speed bits must go before BOTHER is or-ed in, or the two would mix. BOTHER makes the
    // kernel take the rate from c_ospeed, its shifted copy from c_ispeed.
    settings.c_cflag &= ~static_cast<tcflag_t>(CBAUD | CIBAUD);
    settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    settings.c_ospeed = baudRate;
    settings.c_ispeed = baudRate;
    int result;
    do {
        result = ioctl(fd, TCSETS2, &settings);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

bool ReadDeviceBaudRate(int fd, uint32_t& baudRate) {
    termios2 settings{};
    if (!GetTermios2(fd, settings)) return false;
    // The kernel fills the speed fields for every way of setting the rate,
    // the classic constants included.
    baudRate = settings.c_ospeed;
    return true;
}
