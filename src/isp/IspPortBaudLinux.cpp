// Baud rates outside the termios list, through Linux's termios2. Kept
// apart: the kernel's termios headers clash with the C library's.

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

bool IspSetOtherBaud(int fd, unsigned long baud, unsigned long& actual)
{
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return false;
    tio.c_cflag &= ~CBAUD;
    tio.c_cflag |= BOTHER;
    tio.c_cflag &= ~(CBAUD << IBSHIFT);
    tio.c_cflag |= BOTHER << IBSHIFT;
    tio.c_ispeed = static_cast<speed_t>(baud);
    tio.c_ospeed = static_cast<speed_t>(baud);
    if (ioctl(fd, TCSETS2, &tio) != 0)
        return false;
    struct termios2 now {};
    if (ioctl(fd, TCGETS2, &now) != 0)
        return false;
    actual = now.c_ospeed;
    return true;
}
