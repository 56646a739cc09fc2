// Output hook of the standard library: every descriptor goes to the serial console.
#include "app.h"

extern "C" {
UART_HandleTypeDef huart2;
}

namespace {

constexpr std::uint32_t transmit_timeout_ms = 10U;

}  // namespace

// A byte that cannot be sent is lost; the library always sees the whole request as written.
extern "C" int _write(int file, char* ptr, int len) {
  static_cast<void>(file);
  static_cast<void>(HAL_UART_Transmit(&huart2, reinterpret_cast<const std::uint8_t*>(ptr),
                                      static_cast<std::uint16_t>(len), transmit_timeout_ms));
  return len;
}
