#include "semihosting.h"

#include <cstdint>

namespace {

constexpr std::uint32_t sys_exit = 0x18U;
// Reasons of SYS_EXIT: passed directly in r1 on 32-bit targets.
constexpr std::uint32_t stopped_application_exit = 0x20026U;
constexpr std::uint32_t stopped_run_time_error = 0x20023U;

std::uint32_t semihosting_call(std::uint32_t operation, std::uint32_t argument) {
  register std::uint32_t r0 asm("r0") = operation;
  register std::uint32_t r1 asm("r1") = argument;
  asm volatile("bkpt 0xab" : "+r"(r0) : "r"(r1) : "memory");
  return r0;
}

}  // namespace

void semihosting_exit(bool success) {
  semihosting_call(sys_exit, success ? stopped_application_exit : stopped_run_time_error);
  // Only without a host to stop us.
  for (;;) {
  }
}
