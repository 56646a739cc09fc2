// Monitor controller: board bring-up, sensor check, then the learning phase that builds the
// reference spectrum and the endless detection phase that scores each new frame against it.
#include <cstdio>

#include "app.h"
#include "main.h"

namespace {

constexpr std::uint8_t identity_register = 0x0FU;
constexpr std::uint8_t expected_identity = 0x22U;
constexpr std::uint8_t configuration_register = 0x10U;
constexpr std::uint8_t configuration_value = 0x50U;
constexpr int rectangular_window = 0;

}  // namespace

// Local to the module, under their own names; kept out of line so that each set-up step stays a
// symbol of its own.
extern "C" {
[[gnu::noinline]] static void MX_GPIO_Init(void);
[[gnu::noinline]] static void MX_USART2_UART_Init(void);
[[gnu::noinline]] static void MX_I2C1_Init(void);
}

int main(void) {
  std::setbuf(stdout, nullptr);

  HAL_Init();
  SystemClock_Config();
  MX_GPIO_Init();
  MX_USART2_UART_Init();
  MX_I2C1_Init();
  HAL_Delay(200U);

  // Any value but the expected one, so that a failed read shows as a wrong identity.
  std::uint8_t who_am_i = 0U;
  acc_reg_read(identity_register, &who_am_i, 1U);
  if (who_am_i != expected_identity) {
    for (;;) {
      HAL_Delay(1000U);
      std::printf("Error: who_am_i not recognized (%02x)\r\n", static_cast<unsigned>(who_am_i));
    }
  }
  acc_reg_write(configuration_register, configuration_value);
  std::puts("Hello World !!!\r");
  WinFuncCal(rectangular_window);

  // Learning: every cycle averages all ten rows; rows not captured yet still hold zeros.
  int co1 = 0;
  for (;;) {
    fill_buffer(input_user_buffer);
    FftCal(z_buffer, z_real, z_imag, z_pow[co1]);
    for (int i = 0; i < DATA_INPUT_USER; i++) {
      const float ave = bin_average(i, LEARNING_ITERATIONS);
      std::printf("%.2f, ", static_cast<double>(ave));
      z_pow_ref[i] = ave;
    }
    std::puts("\r\n\r");
    if (co1 == LEARNING_ITERATIONS - 1) {
      break;
    }
    co1++;
  }

  remove_reference_mean(reference_band_mean());
  compute_reference_score();
  std::printf("Learning process End. Reference Score is (%.3f)\r\n",
              static_cast<double>(SCORE_REF));

  // Detection: the newest spectrum replaces the oldest of the ring's three rows.
  co1 = 0;
  for (;;) {
    fill_buffer(input_user_buffer);
    FftCal(z_buffer, z_real, z_imag, z_pow[co1]);
    for (int i = 0; i < DATA_INPUT_USER; i++) {
      const float ave = bin_average(i, DETECTION_ITERATIONS);
      std::printf("%.2f, ", static_cast<double>(ave));
      z_pow_ave[i] = ave;
    }
    const float score = detection_score();
    const float accuracy = detection_accuracy(SCORE_REF, score);
    std::printf("\r\n    score = %.3f    accuracy = %.0f\r\n\r\n", static_cast<double>(score),
                static_cast<double>(accuracy));
    co1 = next_detection_row(co1);
  }
}

// 84 MHz from the 16 MHz internal oscillator: PLL /16 x336 /4, APB1 at half speed.
extern "C" void SystemClock_Config(void) {
  RCC_OscInitTypeDef RCC_OscInitStruct = {};
  RCC_ClkInitTypeDef RCC_ClkInitStruct = {};

  __HAL_RCC_PWR_CLK_ENABLE();
  __HAL_PWR_VOLTAGESCALING_CONFIG(PWR_REGULATOR_VOLTAGE_SCALE2);

  RCC_OscInitStruct.OscillatorType = RCC_OSCILLATORTYPE_HSI;
  RCC_OscInitStruct.HSIState = RCC_HSI_ON;
  RCC_OscInitStruct.HSICalibrationValue = RCC_HSICALIBRATION_DEFAULT;
  RCC_OscInitStruct.PLL.PLLState = RCC_PLL_ON;
  RCC_OscInitStruct.PLL.PLLSource = RCC_PLLSOURCE_HSI;
  RCC_OscInitStruct.PLL.PLLM = 16U;
  RCC_OscInitStruct.PLL.PLLN = 336U;
  RCC_OscInitStruct.PLL.PLLP = RCC_PLLP_DIV4;
  RCC_OscInitStruct.PLL.PLLQ = 7U;
  if (HAL_RCC_OscConfig(&RCC_OscInitStruct) != HAL_OK) {
    Error_Handler();
  }

  RCC_ClkInitStruct.ClockType =
      RCC_CLOCKTYPE_HCLK | RCC_CLOCKTYPE_SYSCLK | RCC_CLOCKTYPE_PCLK1 | RCC_CLOCKTYPE_PCLK2;
  RCC_ClkInitStruct.SYSCLKSource = RCC_SYSCLKSOURCE_PLLCLK;
  RCC_ClkInitStruct.AHBCLKDivider = RCC_SYSCLK_DIV1;
  RCC_ClkInitStruct.APB1CLKDivider = RCC_HCLK_DIV2;
  RCC_ClkInitStruct.APB2CLKDivider = RCC_HCLK_DIV1;
  if (HAL_RCC_ClockConfig(&RCC_ClkInitStruct, FLASH_LATENCY_2) != HAL_OK) {
    Error_Handler();
  }
}

// Button PC13 on a falling-edge line that nothing services; LED PA5 an output that starts low.
static void MX_GPIO_Init(void) {
  GPIO_InitTypeDef GPIO_InitStruct = {};

  __HAL_RCC_GPIOC_CLK_ENABLE();
  __HAL_RCC_GPIOH_CLK_ENABLE();
  __HAL_RCC_GPIOA_CLK_ENABLE();
  __HAL_RCC_GPIOB_CLK_ENABLE();

  // Clear the output latch first, so that the LED pin never drives high when it turns output.
  HAL_GPIO_WritePin(LD2_GPIO_Port, LD2_Pin, GPIO_PIN_RESET);

  GPIO_InitStruct.Pin = B1_Pin;
  GPIO_InitStruct.Mode = GPIO_MODE_IT_FALLING;
  GPIO_InitStruct.Pull = GPIO_NOPULL;
  HAL_GPIO_Init(B1_GPIO_Port, &GPIO_InitStruct);

  GPIO_InitStruct.Pin = LD2_Pin;
  GPIO_InitStruct.Mode = GPIO_MODE_OUTPUT_PP;
  GPIO_InitStruct.Pull = GPIO_NOPULL;
  GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_LOW;
  HAL_GPIO_Init(LD2_GPIO_Port, &GPIO_InitStruct);
}

// Serial console: 115200 baud, 8N1, no flow control.
static void MX_USART2_UART_Init(void) {
  huart2.Instance = USART2;
  huart2.Init.BaudRate = 115200U;
  huart2.Init.WordLength = UART_WORDLENGTH_8B;
  huart2.Init.StopBits = UART_STOPBITS_1;
  huart2.Init.Parity = UART_PARITY_NONE;
  huart2.Init.Mode = UART_MODE_TX_RX;
  huart2.Init.HwFlowCtl = UART_HWCONTROL_NONE;
  huart2.Init.OverSampling = UART_OVERSAMPLING_16;
  if (HAL_UART_Init(&huart2) != HAL_OK) {
    Error_Handler();
  }
}

// Sensor bus: standard mode at 100 kHz, 7-bit addressing, clock stretching allowed.
static void MX_I2C1_Init(void) {
  hi2c1.Instance = I2C1;
  hi2c1.Init.ClockSpeed = 100000U;
  hi2c1.Init.DutyCycle = I2C_DUTYCYCLE_2;
  hi2c1.Init.OwnAddress1 = 0U;
  hi2c1.Init.AddressingMode = I2C_ADDRESSINGMODE_7BIT;
  hi2c1.Init.DualAddressMode = I2C_DUALADDRESS_DISABLE;
  hi2c1.Init.OwnAddress2 = 0U;
  hi2c1.Init.GeneralCallMode = I2C_GENERALCALL_DISABLE;
  hi2c1.Init.NoStretchMode = I2C_NOSTRETCH_DISABLE;
  if (HAL_I2C_Init(&hi2c1) != HAL_OK) {
    Error_Handler();
  }
}

// Fatal stop: interrupts masked, no message, left only by reset. Kept out of line so that a
// debugger (or the virtual board) shows the stop under its own name.
extern "C" [[gnu::noinline]] void Error_Handler(void) {
  __disable_irq();
  for (;;) {
  }
}
