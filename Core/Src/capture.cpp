// Frame capture: 256 polled samples of the three axes, each followed by an LED toggle and a
// busy-wait that sets the sample spacing.
#include "app.h"
#include "main.h"

extern "C" {
std::uint8_t s00, s01, s10, s11, s20, s21;
std::int16_t acc_x, acc_y, acc_z;
float x_buffer[DATA_INPUT_USER];
float y_buffer[DATA_INPUT_USER];
float z_buffer[DATA_INPUT_USER];
float input_user_buffer[DATA_INPUT_USER * AXIS_NUMBER];
}

namespace {

// Two's-complement 16-bit reading from its low and high register bytes.
std::int16_t assemble_axis(std::uint8_t low, std::uint8_t high) {
  int value = high * 256 + low;
  if (high >= 128) {
    value -= 65536;
  }
  return static_cast<std::int16_t>(value);
}

}  // namespace

extern "C" void my_wait(int loop_count) {
  // Volatile so that every iteration makes all of its accesses: the loop only spends time.
  [[maybe_unused]] volatile int sum;  // written only
  volatile int data;
  sum = 0;
  data = 0;
  while (data < loop_count) {
    sum = data << 8;
    data = data + 1;
  }
}

extern "C" void monitor_acc(void) {
  // Six separate one-byte transactions, in register order.
  acc_reg_read(OUTX_BASE, &s00, 1U);
  acc_reg_read(OUTX_BASE + 1U, &s01, 1U);
  acc_reg_read(OUTX_BASE + 2U, &s10, 1U);
  acc_reg_read(OUTX_BASE + 3U, &s11, 1U);
  acc_reg_read(OUTX_BASE + 4U, &s20, 1U);
  acc_reg_read(OUTX_BASE + 5U, &s21, 1U);
  acc_x = assemble_axis(s00, s01);
  acc_y = assemble_axis(s10, s11);
  acc_z = assemble_axis(s20, s21);
  HAL_GPIO_TogglePin(LD2_GPIO_Port, LD2_Pin);
  // No timer paces the samples: these 13050 loop turns on the 84 MHz core, with the six reads
  // and the LED write, set the sample spacing T, and spectrum bin b stands for b / (256 T).
  // A different count shifts the frequency of every bin.
  my_wait(13050);
}

extern "C" void fill_buffer(float* input_buffer) {
  for (int i = 0; i < DATA_INPUT_USER; i++) {
    monitor_acc();
    const int first = AXIS_NUMBER * i;
    input_buffer[first] = static_cast<float>(acc_x);
    input_buffer[first + 1] = static_cast<float>(acc_y);
    input_buffer[first + 2] = static_cast<float>(acc_z);
    x_buffer[i] = static_cast<float>(acc_x);
    y_buffer[i] = static_cast<float>(acc_y);
    z_buffer[i] = static_cast<float>(acc_z);
  }
}
