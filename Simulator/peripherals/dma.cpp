/*
 * Simulates a DMA controller as a state machine driven by timeline events: arbitrate, read one
 * item, write it, arbitrate again, and idle when no stream is ready. Register callbacks start,
 * stop and protect streams, while request() records peripheral request levels; both wake the
 * arbiter when it is idle. Working addresses live in Stream, but the count, flags and
 * configuration stay in the register file and are read again at each phase. A register change
 * listener turns flags and their enables into interrupt levels. At most one event is pending, and
 * phase_ says what it will do.
 */
#include "peripherals/dma.h"

#include <string>

#include "core/hex.h"
#include "core/memory_regions.h"
#include "peripherals/dma_request_map.h"

namespace quarvel::sim {
namespace {

constexpr std::uint32_t kLisr = 0x00, kHisr = 0x04, kLifcr = 0x08, kHifcr = 0x0C;
constexpr std::uint32_t kStreamBase = 0x10, kStreamStride = 0x18;
// A stream's registers, from its base.
constexpr std::uint32_t kCr = 0x00, kNdtr = 0x04, kPar = 0x08, kM0ar = 0x0C, kM1ar = 0x10,
                        kFcr = 0x14;

// SxCR
constexpr std::uint32_t kEn = 1U << 0, kDmeie = 1U << 1, kTeie = 1U << 2, kHtie = 1U << 3,
                        kTcie = 1U << 4, kCirc = 1U << 8, kPinc = 1U << 9, kMinc = 1U << 10,
                        kDbm = 1U << 18, kCt = 1U << 19;
// Bits 0 to 27 except bit 20.
constexpr std::uint32_t kCrWritable = 0x0FEFFFFFU;
constexpr unsigned kDirShift = 6, kPsizeShift = 11, kMsizeShift = 13, kPlShift = 16,
                   kChselShift = 25;
enum Direction : std::uint32_t {
  kPeripheralToMemory = 0,
  kMemoryToPeripheral = 1,
  kMemoryToMemory = 2
};
// SxFCR
constexpr std::uint32_t kFth = 0x3U, kDmdis = 1U << 2, kFeie = 1U << 7;
constexpr std::uint32_t kFcrReset = 0x21U;  // FIFO empty, threshold 1/2
// A stream's flags in LISR/HISR, from its shift.
constexpr std::uint32_t kFeif = 1U << 0, kDmeif = 1U << 2, kTeif = 1U << 3, kHtif = 1U << 4,
                        kTcif = 1U << 5;
constexpr std::uint32_t kFlags = kFeif | kDmeif | kTeif | kHtif | kTcif;
// Indexed by the stream number modulo 4, since LISR and HISR share one layout. Stream 6 uses HISR
// with shift 16, so its TCIF is bit 16 + 5 = 21.
constexpr std::array<unsigned, 4> kFlagShift{0, 6, 16, 22};

// Cycles of an item before its data phases (the header gives the breakdown).
constexpr Cycles kRequestArbitration = 1;
constexpr Cycles kAccessSetup = 2;  // address computation and bus-matrix arbitration

// For example, CR of stream 6 is at 0x10 + 6 * 0x18 = 0xA0.
std::uint32_t stream_register(unsigned stream, std::uint32_t reg) {
  return kStreamBase + kStreamStride * stream + reg;
}
std::uint32_t status_register(unsigned stream) {
  return stream < 4 ? kLisr : kHisr;
}
unsigned flag_shift(unsigned stream) {
  return kFlagShift[stream % 4];
}
std::uint32_t field(std::uint32_t word, unsigned shift, std::uint32_t mask) {
  return (word >> shift) & mask;
}
unsigned item_bytes(std::uint32_t size_field) {
  return 1U << size_field;
}

// "S6CR": names outlive the register table, which keeps views of them.
std::string_view register_name(unsigned stream, std::uint32_t reg) {
  // Built once, on first use, and never changed afterwards, so the views handed out stay valid.
  // Registers are 4 bytes apart: stream 6 with offset 0x0C picks suffix 3 and gives "S6M0AR".
  static const auto names = [] {
    static constexpr std::array<std::string_view, 6> kSuffixes{"CR",   "NDTR", "PAR",
                                                               "M0AR", "M1AR", "FCR"};
    std::array<std::array<std::string, 6>, Dma::kStreams> table;
    for (unsigned s = 0; s < Dma::kStreams; ++s) {
      for (std::size_t r = 0; r < kSuffixes.size(); ++r) {
        std::string& name = table[s][r];
        name.push_back('S');
        name.push_back(static_cast<char>('0' + s));
        name.append(kSuffixes[r]);
      }
    }
    return table;
  }();
  return names[stream][reg / 4];
}

}  // namespace

Dma::Dma(std::string_view name, unsigned controller, Timeline& timeline, Diagnostics& diagnostics,
         std::function<unsigned()> flash_wait_states)
    : RegisterPeripheral(regs_),
      controller_(controller),
      timeline_(timeline),
      diagnostics_(diagnostics),
      flash_wait_states_(std::move(flash_wait_states)),
      regs_(name, registers(), diagnostics) {
  // Interrupt levels are derived from the registers alone, so hanging the update on register
  // changes spares each flag or enable change its own call.
  regs_.set_change_listener([this] { update_requests(); });
}

std::vector<RegisterSpec> Dma::registers() {
  // Makes a write-1-to-clear callback for the given status register. The mask keeps the five flag
  // bits of four streams: 0x3D shifted by 0, 6, 16 and 22 adds up to 0x0F7D0F7D, so ones written
  // elsewhere do nothing.
  const auto clear_flags = [this](std::uint32_t status) {
    return [this, status](std::uint32_t, std::uint32_t, std::uint32_t written) {
      regs_.clear_bits(status, written & 0x0F7D0F7DU);
    };
  };
  std::vector<RegisterSpec> rows{
      {.offset = kLisr, .name = "LISR"},
      {.offset = kHisr, .name = "HISR"},
      {.offset = kLifcr, .name = "LIFCR", .on_write = clear_flags(kLisr)},
      {.offset = kHifcr, .name = "HIFCR", .on_write = clear_flags(kHisr)},
  };
  for (unsigned s = 0; s < kStreams; ++s) {
    // The bits passed here are those frozen while the stream is enabled. FCR leaves FEIE out, so
    // that interrupt enable can still change during a transfer.
    const auto guarded = [this, s](std::uint32_t reg, std::uint32_t protected_bits) {
      return
          [this, s, reg, protected_bits](std::uint32_t before, std::uint32_t after, std::uint32_t) {
            protect(s, reg, before, after, protected_bits);
          };
    };
    rows.push_back({.offset = stream_register(s, kCr),
                    .name = register_name(s, kCr),
                    .writable = kCrWritable,
                    .on_write = [this, s](std::uint32_t before, std::uint32_t after,
                                          std::uint32_t) { cr_written(s, before, after); },
                    .unmodelled = {{1U << 5, "PFCTRL", "the peripheral as flow controller"},
                                   {1U << 15, "PINCOS", "the peripheral increment offset"},
                                   {0x3U << 21, "PBURST", "peripheral bursts"},
                                   {0x3U << 23, "MBURST", "memory bursts"}}});
    rows.push_back({.offset = stream_register(s, kNdtr),
                    .name = register_name(s, kNdtr),
                    .writable = 0xFFFFU,
                    .on_write = guarded(kNdtr, 0xFFFFU)});
    for (const std::uint32_t reg : {kPar, kM0ar, kM1ar}) {
      rows.push_back({.offset = stream_register(s, reg),
                      .name = register_name(s, reg),
                      .writable = 0xFFFFFFFFU,
                      .on_write = guarded(reg, 0xFFFFFFFFU)});
    }
    rows.push_back({.offset = stream_register(s, kFcr),
                    .name = register_name(s, kFcr),
                    .reset = kFcrReset,
                    .writable = kFth | kDmdis | kFeie,
                    .on_write = guarded(kFcr, kFth | kDmdis)});
  }
  return rows;
}

void Dma::reset() {
  // A phase event left pending would run against the cleared streams, so it is cancelled before
  // the state is dropped. The bus connection and the wired channels survive a reset.
  if (event_) {
    timeline_.cancel(*event_);
  }
  event_.reset();
  phase_ = Phase::Idle;
  for (Stream& stream : streams_) {
    stream = Stream{.requests = stream.requests};  // the request inputs are other models' outputs
  }
  regs_.reset();
}

// While EN is set a stream's configuration is read-only, except in double-buffer mode the memory
// address the stream is not using (RM0368 9.5.5 to 9.5.10).
void Dma::protect(unsigned stream, std::uint32_t reg, std::uint32_t before, std::uint32_t after,
                  std::uint32_t protected_bits) {
  const std::uint32_t cr = regs_.get(stream_register(stream, kCr));
  if ((cr & kEn) == 0 || before == after) {
    return;
  }
  // CT names the buffer in use: with CT 0 that is M0AR, so M1AR may be rewritten for the next
  // round, and with CT 1 the reverse.
  const bool in_use = (cr & kCt) != 0 ? reg == kM1ar : reg == kM0ar;
  if ((cr & kDbm) != 0 && (reg == kM0ar || reg == kM1ar) && !in_use) {
    return;
  }
  // The new value is already in the register when this runs, so protection means putting the old
  // bits back and keeping only the unprotected ones.
  regs_.set(stream_register(stream, reg), (after & ~protected_bits) | (before & protected_bits));
}

void Dma::cr_written(unsigned stream, std::uint32_t before, std::uint32_t after) {
  const std::uint32_t cr = stream_register(stream, kCr);
  if ((before & kEn) != 0) {
    regs_.set(cr, (before & ~kEn) | (after & kEn));
    if ((after & kEn) == 0) {
      stop(stream);
    }
    return;
  }
  if ((after & kEn) != 0) {
    start(stream);
  }
}

bool Dma::configuration_refused(unsigned stream, std::uint32_t cr) {
  const std::uint32_t direction = field(cr, kDirShift, 0x3U);
  // The memory-to-memory case counts as FIFO mode whatever DMDIS holds, because start() sets DMDIS
  // only after this check has passed. MSIZE matters only in FIFO mode: in direct mode PSIZE 0 with
  // MSIZE 2 is accepted and moves single bytes.
  const bool fifo =
      direction == kMemoryToMemory || (regs_.get(stream_register(stream, kFcr)) & kDmdis) != 0;
  const std::uint32_t psize = field(cr, kPsizeShift, 0x3U);
  const std::uint32_t msize = field(cr, kMsizeShift, 0x3U);
  // The first rule broken supplies the reason, and an empty string means the configuration is
  // accepted.
  std::string why;
  if (direction == 3) {
    why = "DIR 11 is reserved";
  } else if (direction == kMemoryToMemory && controller_ == 1) {
    why = "memory-to-memory transfers are made by DMA2 only";
  } else if (direction == kMemoryToMemory && (cr & (kCirc | kDbm)) != 0) {
    why = "memory-to-memory transfers allow neither circular nor double-buffer mode";
  } else if (psize == 3 || (fifo && msize == 3)) {
    why = "PSIZE or MSIZE 11 is reserved";
  } else if (regs_.get(stream_register(stream, kNdtr)) == 0) {
    why = "NDTR is 0 (the case of a stream enabled with nothing to move is not modelled)";
  } else if (fifo && psize != msize) {
    why = "FIFO mode with PSIZE other than MSIZE (packing) is not modelled";
  }
  if (why.empty()) {
    return false;
  }
  diagnostics_.report(name(), "stream " + std::to_string(stream) + " enabled with " + why +
                                  "; the stream stays disabled");
  return true;
}

void Dma::start(unsigned stream) {
  const std::uint32_t cr = regs_.get(stream_register(stream, kCr));
  // Refusal comes before any Stream field is touched, so the stream stays inactive and EN reads 0
  // again.
  if (configuration_refused(stream, cr)) {
    regs_.clear_bits(stream_register(stream, kCr), kEn);
    return;
  }
  if (((regs_.get(status_register(stream)) >> flag_shift(stream)) & kFlags) != 0) {
    diagnostics_.report(name(), "stream " + std::to_string(stream) +
                                    " enabled with its flags still set in " +
                                    (stream < 4 ? "LISR" : "HISR") +
                                    "; RM0368 asks them cleared first (what the chip does "
                                    "otherwise is not modelled: the stream starts)");
  }
  if (field(cr, kDirShift, 0x3U) == kMemoryToMemory) {
    regs_.set_bits(stream_register(stream, kFcr), kDmdis);  // no direct mode memory to memory
  }
  Stream& s = streams_[stream];
  s.active = true;
  s.stopping = false;
  // The start count is kept because NDTR itself counts down; finish_item() needs it for the
  // half-way flag and for the reload.
  s.items = regs_.get(stream_register(stream, kNdtr));
  s.peripheral_address = regs_.get(stream_register(stream, kPar));
  // Software may enable a double-buffer stream with CT already 1, in which case the first buffer
  // is the one at M1AR.
  s.memory_address = regs_.get(stream_register(stream, (cr & kCt) != 0 ? kM1ar : kM0ar));
  const unsigned channel = field(cr, kChselShift, 0x7U);
  // Memory-to-memory streams ignore the request inputs, so their channel needs no wiring. An
  // unwired stream still becomes active, but ready() holds it back as long as its request stays
  // low.
  if (field(cr, kDirShift, 0x3U) != kMemoryToMemory && !wired_[stream].test(channel)) {
    report_unwired(stream, channel);
  }
  arbitrate();
}

void Dma::report_unwired(unsigned stream, unsigned channel) {
  const std::string where =
      "stream " + std::to_string(stream) + " channel " + std::to_string(channel);
  // An empty name means the chip has nothing on this input; otherwise a real request exists that
  // was never wired. The two get different messages.
  const std::string_view request_name = dma_request_name(controller_, stream, channel);
  diagnostics_.report(name(), request_name.empty()
                                  ? where +
                                        " carries no request on the STM32F401; the stream "
                                        "waits for ever"
                                  : where + " is the request " + std::string(request_name) +
                                        ", which is not modelled; the stream waits for ever");
}

// EN cleared by software: the item in flight is written first, and EN reads 1 until then.
void Dma::stop(unsigned stream) {
  Stream& s = streams_[stream];
  // During Arbitrate no stream has been chosen yet, so only the Read and Write phases can hold an
  // item of this stream.
  const bool in_flight = phase_ == Phase::Read || phase_ == Phase::Write;
  if (in_flight && serving_ == stream) {
    s.stopping = true;
    // The register write has just cleared EN. It is set again here, and finish_item() or
    // transfer_error() clears it when the item ends.
    regs_.set_bits(stream_register(stream, kCr), kEn);
    return;
  }
  s.active = false;
  // With nothing in flight the stop is complete at once, so TCIF is set here instead of in
  // finish_item().
  set_flags(stream, kTcif);
}

void Dma::request(unsigned stream, unsigned channel, bool level) {
  // The level is stored even while the controller is busy, and choose() looks at it when the
  // current item is done. An out-of-range stream or channel throws std::out_of_range. A falling
  // level needs no arbitration, as it can only make a stream less ready.
  streams_.at(stream).requests.set(channel, level);
  if (level) {
    arbitrate();
  }
}

bool Dma::ready(unsigned stream) const {
  const Stream& s = streams_[stream];
  // A stopping stream must not win again: it finishes its current item and no more.
  if (!s.active || s.stopping) {
    return false;
  }
  const std::uint32_t cr = regs_.get(stream_register(stream, kCr));
  return field(cr, kDirShift, 0x3U) == kMemoryToMemory ||
         s.requests.test(field(cr, kChselShift, 0x7U));
}

// The arbiter chooses in the cycle it is asked to, once that cycle's accesses are made.
void Dma::arbitrate() {
  // Any other phase already has an event leading back to choose(), so a second one would run two
  // items at once. This also covers a request raised from inside a bus access, since phase_ is
  // still Read or Write then.
  if (phase_ != Phase::Idle) {
    return;
  }
  // After an idle spell due_ is stale, so the chain of delays starts afresh from the current
  // cycle.
  due_ = timeline_.now();
  schedule(0, Phase::Arbitrate);
}

// The highest PL among the streams ready wins; of equal PL, the lower stream number.
void Dma::choose() {
  std::optional<unsigned> winner;
  std::uint32_t best = 0;
  for (unsigned stream = 0; stream < kStreams; ++stream) {
    if (!ready(stream)) {
      continue;
    }
    const std::uint32_t level = field(regs_.get(stream_register(stream, kCr)), kPlShift, 0x3U);
    // The strict comparison keeps the lower stream on a tie: with streams 2 and 5 both at PL 1,
    // stream 2 stays the winner. Testing winner first lets a stream of PL 0 be chosen although
    // best starts at 0.
    if (!winner || level > best) {
      winner = stream;
      best = level;
    }
  }
  if (!winner) {
    phase_ = Phase::Idle;
    return;
  }
  serving_ = *winner;
  // The arbitration cycle and the read's setup are charged together. With one-cycle data phases, a
  // choice at cycle 100 gives the read at 103, the write at 106 and the next choice at 107, so 7
  // cycles an item.
  schedule(kRequestArbitration + kAccessSetup, Phase::Read);
}

// Each phase is due `delay` cycles after the one before, whenever the timeline runs it.
void Dma::schedule(Cycles delay, Phase next) {
  phase_ = next;
  // Adding to the previous due cycle, not to the current time, keeps an event that runs late from
  // delaying the phases after it.
  due_ += delay;
  event_ = timeline_.schedule_at(due_, [this] {
    // Cleared before step(), which may schedule the next phase and store its id here; clearing
    // afterwards would lose that id and reset() could not cancel the event.
    event_.reset();
    step();
  });
}

void Dma::step() {
  switch (phase_) {
    case Phase::Arbitrate:
      choose();
      break;
    case Phase::Read:
      read_item();
      break;
    case Phase::Write:
      write_item();
      break;
    case Phase::Idle:
      break;
  }
}

void Dma::read_item() {
  const Stream& s = streams_[serving_];
  const std::uint32_t cr = regs_.get(stream_register(serving_, kCr));
  const bool from_memory = field(cr, kDirShift, 0x3U) == kMemoryToPeripheral;
  // Only memory-to-peripheral reads from the memory address. Memory-to-memory shares the other
  // branch, with its source in the peripheral address.
  const std::uint32_t source = from_memory ? s.memory_address : s.peripheral_address;
  // PSIZE sets the width at both ends: direct mode ignores MSIZE, and configuration_refused()
  // turns away FIFO streams whose two sizes differ.
  const unsigned bytes = item_bytes(field(cr, kPsizeShift, 0x3U));
  const MasterAccess read = bus_ != nullptr ? bus_->master_read(source, bytes) : MasterAccess{};
  if (!read.ok) {
    transfer_error(source, false);
    return;
  }
  item_ = read.value;
  // The read's data phase and the write's setup both pass before the write takes effect.
  schedule(data_phase(source, read) + kAccessSetup, Phase::Write);
}

void Dma::write_item() {
  const Stream& s = streams_[serving_];
  const std::uint32_t cr = regs_.get(stream_register(serving_, kCr));
  const bool to_peripheral = field(cr, kDirShift, 0x3U) == kMemoryToPeripheral;
  const std::uint32_t target = to_peripheral ? s.peripheral_address : s.memory_address;
  const unsigned bytes = item_bytes(field(cr, kPsizeShift, 0x3U));
  const MasterAccess write =
      bus_ != nullptr ? bus_->master_write(target, item_, bytes) : MasterAccess{};
  if (!write.ok) {
    transfer_error(target, true);
    return;
  }
  // Count, addresses and flags move on as soon as the write takes effect, while the arbiter is
  // only free after the data phase. A stream that ends here is therefore already inactive at the
  // next choice.
  finish_item();
  schedule(data_phase(target, write), Phase::Arbitrate);
}

// The item is written: addresses and NDTR move on, and the flags follow.
void Dma::finish_item() {
  const unsigned stream = serving_;
  Stream& s = streams_[stream];
  const std::uint32_t cr_offset = stream_register(stream, kCr);
  const std::uint32_t cr = regs_.get(cr_offset);
  const unsigned bytes = item_bytes(field(cr, kPsizeShift, 0x3U));
  // In memory-to-memory mode PAR is the source and M0AR the destination: PINC and MINC follow
  // the two ports, not the direction.
  if ((cr & kPinc) != 0) {
    s.peripheral_address += bytes;
  }
  if ((cr & kMinc) != 0) {
    s.memory_address += bytes;
  }
  const std::uint32_t left = regs_.get(stream_register(stream, kNdtr)) - 1U;
  regs_.set(stream_register(stream, kNdtr), left);
  // Integer division sets the half-way point: 5 items raise HTIF when 2 are left. A single item
  // gives 0 left and 1 / 2 = 0, so HTIF and TCIF come together.
  std::uint32_t flags = left == s.items / 2 ? kHtif : 0U;
  if (left == 0) {
    flags |= kTcif;
    if ((cr & (kCirc | kDbm)) != 0) {
      // The count is reloaded from the value at enable, while the addresses are read from their
      // registers again. An address written to the idle buffer's register during the last round
      // thus takes effect at this switch.
      regs_.set(stream_register(stream, kNdtr), s.items);
      s.peripheral_address = regs_.get(stream_register(stream, kPar));
      // Double-buffer mode reloads even without CIRC. The toggled CT then selects the address
      // below, so next_cr must be used there and not cr.
      const std::uint32_t next_cr = (cr & kDbm) != 0 ? cr ^ kCt : cr;
      regs_.set(cr_offset, next_cr);
      s.memory_address = regs_.get(stream_register(stream, (next_cr & kCt) != 0 ? kM1ar : kM0ar));
    } else {
      s.active = false;
      regs_.clear_bits(cr_offset, kEn);
    }
  }
  // Comes after the reload, so a circular stream stopped on its last item still ends up disabled.
  // When stopped earlier, NDTR keeps the number of items not moved.
  if (s.stopping) {
    s.active = false;
    s.stopping = false;
    regs_.clear_bits(cr_offset, kEn);
    flags |= kTcif;
  }
  // Flags go last, so an interrupt they raise finds EN, NDTR and CT already up to date.
  set_flags(stream, flags);
}

void Dma::transfer_error(std::uint32_t address, bool write) {
  const unsigned stream = serving_;
  diagnostics_.report(name(), "stream " + std::to_string(stream) + ": " +
                                  (write ? "write to " : "read of ") + hex(address) +
                                  " is a bus error; TEIF is set and the stream disabled");
  // finish_item() is skipped on this path, so NDTR still counts the failed item. A pending
  // software stop ends here too, with TEIF and no TCIF.
  streams_[stream].active = false;
  streams_[stream].stopping = false;
  regs_.clear_bits(stream_register(stream, kCr), kEn);
  set_flags(stream, kTeif);
  // Arbitrating again with no delay lets the other streams carry on after one has failed.
  schedule(0, Phase::Arbitrate);
}

unsigned Dma::data_phase(std::uint32_t address, const MasterAccess& access) const {
  const bool flash = kFlashRegion.contains(address, 1) || kFlashAliasRegion.contains(address, 1);
  // Flash takes its wait from the callback, other addresses from the access itself. A latency of 2
  // makes 3 cycles.
  return 1U + (flash ? flash_wait_states_() : access.bus_wait);
}

void Dma::set_flags(unsigned stream, std::uint32_t flags) {
  if (flags != 0) {
    regs_.set_bits(status_register(stream), flags << flag_shift(stream));
  }
}

// A stream's interrupt: a flag with its enable (FEIE in FCR, the others in CR).
void Dma::update_requests() {
  // Each stream's level is worked out anew and driven high or low, so clearing a flag or its
  // enable also lowers the request.
  for (unsigned stream = 0; stream < kStreams; ++stream) {
    const std::uint32_t flags = (regs_.get(status_register(stream)) >> flag_shift(stream)) & kFlags;
    const std::uint32_t cr = regs_.get(stream_register(stream, kCr));
    const bool fifo_error =
        (flags & kFeif) != 0 && (regs_.get(stream_register(stream, kFcr)) & kFeie) != 0;
    const bool other = ((flags & kTcif) != 0 && (cr & kTcie) != 0) ||
                       ((flags & kHtif) != 0 && (cr & kHtie) != 0) ||
                       ((flags & kTeif) != 0 && (cr & kTeie) != 0) ||
                       ((flags & kDmeif) != 0 && (cr & kDmeie) != 0);
    requests_.drive(stream, fifo_error || other);
  }
}

}  // namespace quarvel::sim
