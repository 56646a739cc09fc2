#include "benches/serial_echo_image.h"

#include <string>

#include "benches/core_program.h"
#include "benches/test_images.h"

namespace quarvel::sim::test {
namespace {

// USART2 at 115200 8N1 from the 16 MHz reset clock (BRR 0x8B), RX interrupt on; the handler
// spins `delay` turns before it reads SR and DR, then echoes.
std::string echo_program(int delay) {
  return "reset:\n"
         "  ldr r0, =0x40023800\n"
         "  movs r1, #1\n  str r1, [r0, #0x30]\n"       // AHB1ENR: GPIOA
         "  ldr r1, =0x20000\n  str r1, [r0, #0x40]\n"  // APB1ENR: USART2
         "  ldr r0, =0x40020000\n"
         "  ldr r1, [r0]\n  orr r1, r1, #0xF0\n  bic r1, r1, #0x50\n  str r1, [r0]\n"  // PA2 PA3 AF
         "  ldr r1, =0x7700\n  str r1, [r0, #0x20]\n"                                  // AFRL: AF7
         "  ldr r0, =0x40004400\n"
         "  movs r1, #0x8B\n  str r1, [r0, #0x08]\n"
         "  ldr r1, =0x202C\n  str r1, [r0, #0x0C]\n"  // CR1: UE RXNEIE TE RE
         "  ldr r2, =0xE000E104\n  movs r3, #0x40\n  str r3, [r2]\n"
         "idle:\n  wfi\n  b idle\n"
         "irq38:\n  push {r4, lr}\n"
         "  ldr r2, =" +
         std::to_string(delay + 1) +
         "\n"
         "1: subs r2, #1\n  bne 1b\n"
         "  ldr r0, =0x40004400\n"
         "  ldr r1, [r0]\n  ldr r3, [r0, #0x04]\n"  // SR, then DR: clears RXNE and ORE
         "  tst r1, #0x8\n  beq 2f\n"
         "  movs r2, #'!'\n  bl put\n"
         "2: mov r2, r3\n  bl put\n"
         "  pop {r4, pc}\n"
         "put:\n"
         "  ldr r1, [r0]\n  tst r1, #0x80\n  beq put\n"  // wait for TXE
         "  str r2, [r0, #0x04]\n  bx lr\n";
}

}  // namespace

std::vector<std::uint8_t> serial_echo_elf(int delay) {
  return build_elf(
      {.segments = {{0x08000000U, 0x08000000U, testing::assemble_program(echo_program(delay))}},
       .symbols = {}});
}

}  // namespace quarvel::sim::test
