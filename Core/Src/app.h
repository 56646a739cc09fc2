// Application module: constants, globals and functions shared between its translation units
// and with the host tests that link them.
#ifndef QUARVEL_APP_H
#define QUARVEL_APP_H

#include <cstdint>

#include "stm32f4xx_hal.h"

// ---- Fixed sizes and sensor constants ------------------------------------------------------
constexpr int DATA_INPUT_USER = 256;       // samples per frame, bins per spectrum
constexpr int AXIS_NUMBER = 3;             // values per sample in the interleaved frame
constexpr int LEARNING_ITERATIONS = 10;    // learning frames; rows of z_pow
constexpr int DETECTION_ITERATIONS = 3;    // rows of z_pow used as the detection ring
constexpr std::uint8_t OUTX_BASE = 0x28U;  // X output low byte; Y and Z follow
// Time limit of one bus transfer: 0x1000 = 4096 ms of the 1 ms tick, counted from the start
// of the transfer. A one-byte register transfer at 100 kHz takes well under 1 ms and a missing
// acknowledge ends it at once, so the limit only ends a stuck transfer (clock held low, a start
// or a data byte that never comes), which then fails after just over 4 s.
constexpr std::uint32_t BUS_I2C1_POLL_TIMEOUT = 0x1000U;

// Results of the bus operations: 0 success, negative failure.
constexpr std::int32_t BSP_ERROR_NONE = 0;
constexpr std::int32_t BSP_ERROR_NO_INIT = -1;
constexpr std::int32_t BSP_ERROR_WRONG_PARAM = -2;
constexpr std::int32_t BSP_ERROR_BUSY = -3;
constexpr std::int32_t BSP_ERROR_PERIPH_FAILURE = -4;
constexpr std::int32_t BSP_ERROR_COMPONENT_FAILURE = -5;
constexpr std::int32_t BSP_ERROR_UNKNOWN_FAILURE = -6;
constexpr std::int32_t BSP_ERROR_UNKNOWN_COMPONENT = -7;
constexpr std::int32_t BSP_ERROR_BUS_FAILURE = -8;
constexpr std::int32_t BSP_ERROR_CLOCK_FAILURE = -9;
constexpr std::int32_t BSP_ERROR_MSP_FAILURE = -10;
constexpr std::int32_t BSP_ERROR_FEATURE_NOT_SUPPORTED = -11;
constexpr std::int32_t BSP_ERROR_BUS_TRANSACTION_FAILURE = -100;
constexpr std::int32_t BSP_ERROR_BUS_ARBITRATION_LOSS = -101;
constexpr std::int32_t BSP_ERROR_BUS_ACKNOWLEDGE_FAILURE = -102;
constexpr std::int32_t BSP_ERROR_BUS_PROTOCOL_FAILURE = -103;
constexpr std::int32_t BSP_ERROR_BUS_MODE_FAULT = -104;
constexpr std::int32_t BSP_ERROR_BUS_FRAME_ERROR = -105;
constexpr std::int32_t BSP_ERROR_BUS_CRC_ERROR = -106;
constexpr std::int32_t BSP_ERROR_BUS_DMA_FAILURE = -107;

extern "C" {

// ---- Globals -------------------------------------------------------------------------------
// Peripheral handles, configured once by board bring-up.
extern I2C_HandleTypeDef hi2c1;
extern UART_HandleTypeDef huart2;

// Spectrum history, reference, detection average and transform outputs.
extern float z_pow[LEARNING_ITERATIONS][DATA_INPUT_USER];
extern float z_pow_ref[DATA_INPUT_USER];
extern float z_pow_ave[DATA_INPUT_USER];
extern float SCORE_REF;
extern float z_real[DATA_INPUT_USER];
extern float z_imag[DATA_INPUT_USER];

// Window weights applied before the transform.
extern float WinFunc[DATA_INPUT_USER];

// Latest sample: raw register bytes (axis digit, then 0 low / 1 high) and assembled counts.
extern std::uint8_t s00, s01, s10, s11, s20, s21;
extern std::int16_t acc_x, acc_y, acc_z;

// Latest frame, per axis and interleaved.
extern float x_buffer[DATA_INPUT_USER];
extern float y_buffer[DATA_INPUT_USER];
extern float z_buffer[DATA_INPUT_USER];
extern float input_user_buffer[DATA_INPUT_USER * AXIS_NUMBER];

// Axis statistics of the latest frame.
extern float dc_x, dc_y, dc_z;
extern float ac_x, ac_y, ac_z;
extern float score_x, score_y, score_z, score_xyz;

// ---- Functions -----------------------------------------------------------------------------
void SystemClock_Config(void);

// Windows iW, transforms it and writes real part, imaginary part and log10 power of each bin.
void FftCal(const float* iW, float* oR, float* oI, float* oP);
// Fills WinFunc: 1 Hamming, 2 Hann, 3 Blackman, 4 Blackman-Harris, 5 triangular, else flat.
void WinFuncCal(int wintype);

void calc_dc(void);
void calc_ac(void);
void calc_score(void);

std::int32_t BSP_I2C1_WriteReg(std::uint16_t DevAddr, std::uint16_t Reg, std::uint8_t* pData,
                               std::uint16_t Length);
std::int32_t BSP_I2C1_ReadReg(std::uint16_t DevAddr, std::uint16_t Reg, std::uint8_t* pData,
                              std::uint16_t Length);
void acc_reg_write(std::uint8_t reg, std::uint8_t val);
void acc_reg_read(std::uint8_t reg, std::uint8_t* val, std::uint16_t len);

void fill_buffer(float* input_buffer);
void monitor_acc(void);
void my_wait(int loop_count);

int _write(int file, char* ptr, int len);

}  // extern "C"

// ---- Controller arithmetic, called by main in the order of its cycles ----------------------
// Per-bin mean of z_pow rows 0 to rows - 1: summed in row order from 0, divided by rows.
float bin_average(int bin, int rows);
// Mean of z_pow_ref over the scoring band.
float reference_band_mean();
// Subtracts mean from every bin of z_pow_ref.
void remove_reference_mean(float mean);
// Builds SCORE_REF, the sum of squares of z_pow_ref over the scoring band.
void compute_reference_score();
// Correlation of z_pow_ref with z_pow_ave over the scoring band.
float detection_score();
// 500 x 10^((score - reference_score) / 10), limited to at most 100 and at least 0.
float detection_accuracy(float reference_score, float score);
// Ring row that follows row in the detection phase.
int next_detection_row(int row);

#endif  // QUARVEL_APP_H
