// Requests to the debugger or emulator through ARM semihosting (BKPT 0xAB on M-profile).
#ifndef QUARVEL_TESTS_CROSS_IMAGE_SEMIHOSTING_H
#define QUARVEL_TESTS_CROSS_IMAGE_SEMIHOSTING_H

// Ends the emulation: reported as a normal application exit when success, else as a run-time
// error (QEMU exits with status 0 or 1).
[[noreturn]] void semihosting_exit(bool success);

#endif  // QUARVEL_TESTS_CROSS_IMAGE_SEMIHOSTING_H
