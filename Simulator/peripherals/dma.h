// A DMA controller of the STM32F401 (RM0368 section 9): eight streams, each selecting one of eight
// request channels (CHSEL), moving data peripheral-to-memory, memory-to-peripheral or, on DMA2
// only, memory-to-memory, through the bus as a master of its own (bus_master.h), so a
// peripheral's data register has the side effects a core access has.
//
// Modelled: the channel selection with the request mapping of RM0368 (dma_request_map.h), NDTR
// counted down per data item, PINC/MINC by the item size, circular mode (NDTR and the addresses
// reload), double-buffer mode (CT toggles between M0AR and M1AR at each reload, circular
// implied), the software priority (PL) with the lower stream number winning a tie, the flags
// TCIF, HTIF (NDTR at half its start value) and TEIF with their interrupts (one NVIC request per
// stream), a transfer error on an address no master reaches (the stream is disabled, TEIF set and
// the access reported), the configuration registers protected while EN is set (in double-buffer
// mode the memory address not in use stays writable), EN clearing by software (EN reads 1 until
// the item in flight is written, then TCIF sets), and DMDIS set by hardware when a
// memory-to-memory stream is enabled.
//
// Time: requests are levels (USART: TXE with DMAT), sampled when the controller's arbiter
// chooses: in the cycle a request rises or a stream is enabled while it is free (after every
// access of that cycle), and when it is free again; one item moves at a time per controller. An
// item takes, in HCLK (core) cycles: 1 for the request arbitration, then for the read and again for
// the write 2 (address computation and bus-matrix arbitration) and the data phase: 1 for SRAM or an
// AHB peripheral, 1 + LATENCY for flash, 1 + HCLK/PCLKx for an APB peripheral (its bridge, as for a
// core access). The read takes effect at the start of its data phase, the write likewise, and the
// arbiter is free again when the write's data phase ends. (After ST's AN4031 breakdown of a DMA
// transfer without contention; the core's own accesses neither delay nor are delayed by the DMA's.)
//
// Reported at first use, not modelled: FIFO packing with PSIZE other than MSIZE, bursts
// (PBURST/MBURST), the peripheral flow controller (PFCTRL), PINCOS. FIFO mode otherwise moves each
// item as direct mode does (FS reads "empty"; FEIF never sets), and DMEIF never sets (a request is
// a level held until served, so none is lost). A stream enabled with NDTR 0, DIR 11, a reserved
// size, memory-to-memory on DMA1 or in circular/double-buffer mode is reported and stays off.
// A stream enabled on a channel whose request no model drives yet is reported; it waits. So is
// one enabled with its flags still set (it starts).
#ifndef QUARVEL_SIM_PERIPHERALS_DMA_H
#define QUARVEL_SIM_PERIPHERALS_DMA_H

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "core/bus_master.h"
#include "core/clock_tree.h"
#include "core/diagnostics.h"
#include "core/register_file.h"
#include "core/timeline.h"

namespace quarvel::sim {

class Dma final : public RegisterPeripheral {
 public:
  static constexpr unsigned kStreams = 8;
  static constexpr unsigned kChannels = 8;

  // `controller`: 1 or 2 (the request mapping, and memory-to-memory on DMA2 only).
  // `flash_wait_states` gives FLASH_ACR.LATENCY for the DMA's flash reads.
  Dma(std::string_view name, unsigned controller, Timeline& timeline, Diagnostics& diagnostics,
      std::function<unsigned()> flash_wait_states);
  Dma(const Dma&) = delete;
  Dma& operator=(const Dma&) = delete;

  std::string_view name() const override { return regs_.peripheral(); }
  bool read_repeatable(std::uint32_t offset) const override { return regs_.plain_read(offset); }
  void reset() override;
  InterruptRequests* interrupt_requests() override { return &requests_; }

  // The bus the controller masters; without one every access is a transfer error.
  void connect(BusMaster& bus) { bus_ = &bus; }
  // A model drives the request on `stream`'s `channel` (the others are reported when used).
  void wire(unsigned stream, unsigned channel) { wired_[stream].set(channel); }
  // The level of the request on `stream`'s input `channel`.
  void request(unsigned stream, unsigned channel, bool level);

 private:
  enum class Phase : std::uint8_t { Idle, Arbitrate, Read, Write };
  struct Stream {
    bool active = false;    // enabled and not yet finished
    bool stopping = false;  // EN cleared by software with an item in flight
    std::uint32_t peripheral_address = 0;
    std::uint32_t memory_address = 0;
    std::uint32_t items = 0;  // NDTR at enable: what circular mode reloads
    std::bitset<kChannels> requests;
  };

  std::vector<RegisterSpec> registers();
  void cr_written(unsigned stream, std::uint32_t before, std::uint32_t after);
  void protect(unsigned stream, std::uint32_t offset, std::uint32_t before, std::uint32_t after,
               std::uint32_t protected_bits);
  void start(unsigned stream);
  bool configuration_refused(unsigned stream, std::uint32_t cr);
  void stop(unsigned stream);
  void report_unwired(unsigned stream, unsigned channel);
  bool ready(unsigned stream) const;
  void arbitrate();
  void choose();
  void step();
  void read_item();
  void write_item();
  void finish_item();
  void transfer_error(std::uint32_t address, bool write);
  unsigned data_phase(std::uint32_t address, const MasterAccess& access) const;
  void set_flags(unsigned stream, std::uint32_t flags);
  void update_requests();
  void schedule(Cycles delay, Phase next);

  unsigned controller_;
  Timeline& timeline_;
  Diagnostics& diagnostics_;
  std::function<unsigned()> flash_wait_states_;
  BusMaster* bus_ = nullptr;
  RegisterFile regs_;
  std::array<Stream, kStreams> streams_{};
  std::array<std::bitset<kChannels>, kStreams> wired_{};
  InterruptRequests requests_{kStreams};
  // The arbiter: the stream whose item is in flight, what comes next and the cycle it is due at.
  Phase phase_ = Phase::Idle;
  Cycles due_ = 0;
  unsigned serving_ = 0;
  std::uint32_t item_ = 0;  // the data read, to be written
  std::optional<Timeline::EventId> event_;
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_PERIPHERALS_DMA_H
