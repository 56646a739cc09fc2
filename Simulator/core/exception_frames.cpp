#include "core/exception_frames.h"

#include <array>
#include <cstring>

#include "core/cpu.h"

namespace quarvel::sim {
namespace {

constexpr std::uint32_t kBasicFrameSize = 0x20;
constexpr std::uint32_t kExtendedFrameSize = 0x68;
constexpr int kBasicWords = 8;
constexpr int kFpWords = 16;
constexpr int kFpscrWord = kBasicWords + kFpWords;
constexpr int kFrameWords = kExtendedFrameSize / 4;

constexpr std::uint32_t kControlSpsel = 1U << 1;
constexpr std::uint32_t kControlFpca = 1U << 2;
constexpr std::uint32_t kIpsrMask = 0x1FFU;
constexpr std::uint32_t kThumb = 1U << 24;
constexpr std::uint32_t kStackPadded = 1U << 9;
constexpr std::uint32_t kApsrMask = 0xF80F0000U;  // N Z C V Q and GE

// EXC_RETURN: bit 4 clear = extended frame, bit 3 = thread mode, bit 2 = process stack.
constexpr std::uint32_t kExcReturnBase = 0xFFFFFFE1U;
constexpr std::uint32_t kExcReturnBasicFrame = 1U << 4;
constexpr std::uint32_t kExcReturnThread = 1U << 3;
constexpr std::uint32_t kExcReturnProcessStack = 1U << 2;

constexpr std::array<uc_arm_reg, 6> kStackedCore = {UC_ARM_REG_R0, UC_ARM_REG_R1,  UC_ARM_REG_R2,
                                                    UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};

uc_arm_reg fp_register(int index) {
  return static_cast<uc_arm_reg>(UC_ARM_REG_S0 + index);
}

bool valid_exc_return(std::uint32_t value) {
  const std::uint32_t mode = value & 0xFU;
  return (value | 0x1FU) == 0xFFFFFFFFU && (mode == 0x1U || mode == 0x9U || mode == 0xDU);
}

}  // namespace

ExceptionFrames::EntryFailure ExceptionFrames::enter(int number, std::uint32_t return_address) {
  const std::uint32_t xpsr = core_.reg(UC_ARM_REG_XPSR);
  const std::uint32_t control = core_.reg(UC_ARM_REG_CONTROL);
  const bool thread = (xpsr & kIpsrMask) == 0;
  const bool process_stack = thread && (control & kControlSpsel) != 0;
  const bool extended = (control & kControlFpca) != 0;
  const std::uint32_t size = extended ? kExtendedFrameSize : kBasicFrameSize;
  const std::uint32_t sp = core_.reg(UC_ARM_REG_SP);
  const bool padded = system_control_.stack_align_8() && (sp & 4U) != 0;
  const std::uint32_t frame = (sp - size) & ~(padded ? 4U : 0U);

  const std::span<const std::uint8_t> entry =
      memory_.memory(system_control_.vtor() + 4U * static_cast<std::uint32_t>(number), 4);
  if (entry.empty()) {
    system_control_.record_fault(0, fault_status::kVectTbl);
    return EntryFailure::VectorFetch;
  }
  if (!memory_.in_sram(frame, size)) {
    system_control_.record_fault(fault_status::kStkErr, 0);
    return EntryFailure::Stacking;
  }
  std::uint32_t vector = 0;
  std::memcpy(&vector, entry.data(), 4);

  std::array<std::uint32_t, kFrameWords> words{};
  for (std::size_t i = 0; i < kStackedCore.size(); ++i) {
    words[i] = core_.reg(kStackedCore[i]);
  }
  words[6] = return_address;
  words[7] = xpsr | (padded ? kStackPadded : 0U);
  if (extended) {
    for (int i = 0; i < kFpWords; ++i) {
      words[kBasicWords + i] = core_.reg(fp_register(i));
    }
    words[kFpscrWord] = core_.reg(UC_ARM_REG_FPSCR);
    system_control_.set_fp_context_address(frame + kBasicFrameSize);
  }
  uc_mem_write(core_.engine(), frame, words.data(), size);

  std::uint32_t exc_return = kExcReturnBase;
  if (!extended) {
    exc_return |= kExcReturnBasicFrame;
  }
  if (thread) {
    exc_return |= kExcReturnThread;
  }
  if (process_stack) {
    exc_return |= kExcReturnProcessStack;
  }

  core_.set_reg(UC_ARM_REG_SP, frame);
  core_.set_reg(UC_ARM_REG_LR, exc_return);
  // Still in thread mode here, so clearing SPSEL switches to the main stack.
  core_.set_reg(UC_ARM_REG_CONTROL, control & ~(kControlFpca | kControlSpsel));
  core_.set_reg(UC_ARM_REG_XPSR_NZCVQG, (xpsr & kApsrMask) | static_cast<std::uint32_t>(number) |
                                            ((vector & 1U) != 0 ? kThumb : 0U));
  core_.set_reg(UC_ARM_REG_PC, vector);
  ExceptionState& exceptions = system_control_.exceptions();
  exceptions.set_active(number, true);
  exceptions.clear_pending(number);
  return EntryFailure::None;
}

std::variant<ExceptionFrames::Returned, ExceptionFrames::ReturnFailure> ExceptionFrames::leave(
    std::uint32_t exc_return, bool fp_in_registers) {
  ExceptionState& exceptions = system_control_.exceptions();
  const int number = static_cast<int>(core_.reg(UC_ARM_REG_IPSR) & kIpsrMask);
  if (!valid_exc_return(exc_return) || !exceptions.active(number)) {
    system_control_.record_fault(fault_status::kInvPc, 0);
    return ReturnFailure{fault_status::kInvPc};
  }
  const bool extended = (exc_return & kExcReturnBasicFrame) == 0;
  const bool thread = (exc_return & kExcReturnThread) != 0;
  const bool process_stack = (exc_return & kExcReturnProcessStack) != 0;
  const std::uint32_t size = extended ? kExtendedFrameSize : kBasicFrameSize;
  const std::uint32_t sp = core_.reg(process_stack ? UC_ARM_REG_PSP : UC_ARM_REG_MSP);
  const std::span<const std::uint8_t> frame = memory_.memory(sp, size);
  if (frame.empty()) {
    system_control_.record_fault(fault_status::kUnstkErr, 0);
    return ReturnFailure{fault_status::kUnstkErr};
  }
  std::array<std::uint32_t, kFrameWords> words{};
  std::memcpy(words.data(), frame.data(), size);
  const std::uint32_t xpsr = words[7];
  if (thread != ((xpsr & kIpsrMask) == 0)) {
    system_control_.record_fault(fault_status::kInvPc, 0);
    return ReturnFailure{fault_status::kInvPc};
  }

  exceptions.set_active(number, false);
  if (number != kExceptionNmi) {
    core_.set_reg(UC_ARM_REG_FAULTMASK, 0);
  }
  for (std::size_t i = 0; i < kStackedCore.size(); ++i) {
    core_.set_reg(kStackedCore[i], words[i]);
  }
  if (extended && !fp_in_registers) {
    for (int i = 0; i < kFpWords; ++i) {
      core_.set_reg(fp_register(i), words[kBasicWords + i]);
    }
    core_.set_reg(UC_ARM_REG_FPSCR, words[kFpscrWord]);
  }
  const bool padded = system_control_.stack_align_8() && (xpsr & kStackPadded) != 0;
  const std::uint32_t restored_sp = (sp + size) | (padded ? 4U : 0U);
  // IPSR first: CONTROL.SPSEL only switches stacks in thread mode.
  core_.set_reg(UC_ARM_REG_XPSR_NZCVQG, xpsr & ~kStackPadded);
  std::uint32_t control = core_.reg(UC_ARM_REG_CONTROL) & ~(kControlFpca | kControlSpsel);
  if (extended) {
    control |= kControlFpca;
  }
  if (process_stack) {
    control |= kControlSpsel;
  }
  core_.set_reg(UC_ARM_REG_CONTROL, control);
  core_.set_reg(process_stack ? UC_ARM_REG_PSP : UC_ARM_REG_MSP, restored_sp);
  const std::uint32_t resume_pc = (words[6] & ~1U) | ((xpsr & kThumb) != 0 ? 1U : 0U);
  core_.set_reg(UC_ARM_REG_PC, resume_pc);
  return Returned{number, resume_pc};
}

}  // namespace quarvel::sim
