// A test image that answers on the serial port: USART2 at 115200 8N1 from the 16 MHz reset
// clock, its receive interrupt on; the handler spins a while, reads SR then DR and echoes the
// byte (after a '!' when SR showed an overrun). Between interrupts the core sleeps in WFI.
#ifndef QUARVEL_TESTS_SERIAL_ECHO_IMAGE_H
#define QUARVEL_TESTS_SERIAL_ECHO_IMAGE_H

#include <cstdint>
#include <vector>

namespace quarvel::sim::test {

// The ELF file; the handler spins `delay` loop turns (about 3 cycles each) before it reads.
std::vector<std::uint8_t> serial_echo_elf(int delay = 0);

}  // namespace quarvel::sim::test

#endif  // QUARVEL_TESTS_SERIAL_ECHO_IMAGE_H
