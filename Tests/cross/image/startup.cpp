// Reset entry and the system part of the vector table for QEMU's mps2-an386 (Cortex-M4F):
// enable the FPU, set up static data and the standard library, run main, and end the emulation
// with main's verdict. Any fault ends it as a failure instead of hanging.
#include <cstdint>

#include "semihosting.h"
#include "static_data.h"

using vector_entry = void (*)();

extern "C" {
void __libc_init_array();
// Opens the semihosting console as standard input, output and error.
void initialise_monitor_handles();

[[noreturn]] void Reset_Handler();
[[noreturn]] void Fault_Handler();
}

int main();

namespace {

// Coprocessor access control: full access to CP10 and CP11, the FPU.
constexpr std::uintptr_t cpacr_address = 0xE000ED88U;
constexpr std::uint32_t fpu_full_access = 0xFU << 20U;

// Kept out of line so that no FP instruction can be scheduled before the FPU is on.
[[noreturn, gnu::noinline]] void start_runtime() {
  init_static_data();
  __libc_init_array();
  initialise_monitor_handles();
  semihosting_exit(main() == 0);
}

}  // namespace

void Reset_Handler() {
  auto* const cpacr = reinterpret_cast<volatile std::uint32_t*>(cpacr_address);
  *cpacr = *cpacr | fpu_full_access;
  asm volatile("dsb\n\tisb" ::: "memory");
  start_runtime();
}

void Fault_Handler() {
  semihosting_exit(false);
}

// Initial stack pointer, reset entry and the system exceptions 2 to 15; the image enables no
// interrupt, so it needs no device vectors. Reserved slots hold 0.
extern "C" __attribute__((section(".vectors"), used)) const vector_entry cross_vectors[16] = {
    reinterpret_cast<vector_entry>(_estack),
    Reset_Handler,
    Fault_Handler,  // NMI
    Fault_Handler,  // HardFault
    Fault_Handler,  // MemManage
    Fault_Handler,  // BusFault
    Fault_Handler,  // UsageFault
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    Fault_Handler,  // SVCall
    Fault_Handler,  // DebugMonitor
    nullptr,
    Fault_Handler,  // PendSV
    Fault_Handler,  // SysTick
};
