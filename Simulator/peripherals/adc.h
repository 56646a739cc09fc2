// ADC1 of the STM32F401 (RM0368 section 11) with its common registers (CSR, CCR at 0x300), the
// regular group started by software.
//
// Modelled: ADON, SWSTART (ignored and reported while ADON is clear), single and continuous
// (CONT) conversion, scan of the regular sequence SQ1..SQ(L+1) (SCAN; without it SQ1 alone),
// the sampling time of each channel (SMPR1/SMPR2: 3 to 480 ADC clocks), 12/10/8/6-bit resolution
// (RES: 12, 10, 8 or 6 clocks more), right and left alignment, the ADC clock PCLK2 / 2, 4, 6 or
// 8 (CCR.ADCPRE; above the datasheet's 36 MHz is reported). A conversion takes (sampling +
// resolution) ADC clocks on the virtual clock and then lands in DR as the ideal converter gives
// it: floor(V / VREF+ x 2^bits), at most 2^bits - 1, VREF+ = 3.3 V. EOC sets after each
// conversion with EOCS, else at the end of the sequence; reading DR clears it. With DMA or EOCS
// set, a conversion that ends while EOC is still set sets OVR and stops the sequence. The
// interrupt (one output, IRQ 18) is EOC/EOCIE, OVR/OVRIE, JEOC/JEOCIE or AWD/AWDIE. The DMA
// request (two outputs, one per stream RM0368 maps ADC1 to) is high while DMA is set and a
// conversion's data waits in DR. DDS is stored: requests go on after the DMA's last item either
// way (a stream that has ended takes none).
//
// The inputs: channels 0 to 15 read their pin's level (devices/analog_inputs.h; the pin's GPIO
// mode is not checked); 17 is VREFINT, 1.21 V, and 18 the temperature sensor, 0.76 V (V25 at a
// die temperature of 25 degC), both with CCR.TSVREFE; with CCR.VBATE 18 reads VBAT / 4, VBAT being
// VDD, 3.3 V, on the NUCLEO (typical figures of the STM32F401xE datasheet). Channel 16 is not
// connected on this chip; it and a disabled internal channel read 0 V and are reported.
//
// Reported at first use, not modelled: the injected group (JSWSTART, JAUTO, JDISCEN, external
// injected triggers), discontinuous mode (DISCEN), the analog watchdog (AWDEN, JAWDEN) and
// external regular triggers (EXTEN: timers and EXTI). The power-up stabilisation time after ADON
// is not modelled: a conversion may start at once.
#ifndef QUARVEL_SIM_PERIPHERALS_ADC_H
#define QUARVEL_SIM_PERIPHERALS_ADC_H

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/clock_tree.h"
#include "core/diagnostics.h"
#include "core/register_file.h"
#include "core/timeline.h"
#include "devices/analog_inputs.h"

namespace quarvel::sim {

class Adc final : public RegisterPeripheral {
 public:
  Adc(std::string_view name, Timeline& timeline, Diagnostics& diagnostics, const ClockTree& clocks);
  Adc(const Adc&) = delete;
  Adc& operator=(const Adc&) = delete;

  std::string_view name() const override { return regs_.peripheral(); }
  bool read_repeatable(std::uint32_t offset) const override { return regs_.plain_read(offset); }
  void reset() override;
  InterruptRequests* interrupt_requests() override { return &requests_; }
  DmaRequests* dma_requests() override { return &dma_requests_; }

  void set_inputs(const AnalogInputs& inputs) { inputs_ = inputs; }
  // Core cycles one conversion of `channel` takes with the present settings.
  Cycles conversion_cycles(unsigned channel) const;

 private:
  std::vector<RegisterSpec> registers();
  void cr2_written(std::uint32_t before, std::uint32_t after);
  void start_sequence();
  void convert(unsigned rank);
  void conversion_done(unsigned rank);
  void stop();
  unsigned channel_at(unsigned rank) const;
  unsigned sequence_length() const;
  unsigned resolution_bits() const;
  double input_volts(unsigned channel);
  std::uint32_t code(double volts) const;
  void check_clock();
  void update_requests();

  Timeline& timeline_;
  Diagnostics& diagnostics_;
  const ClockTree& clocks_;
  RegisterFile regs_;
  AnalogInputs inputs_;
  bool data_waiting_ = false;  // a conversion's data in DR, not yet read
  bool clock_reported_ = false;
  std::optional<Timeline::EventId> conversion_;
  InterruptRequests requests_{1};
  DmaRequests dma_requests_{2};
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_PERIPHERALS_ADC_H
