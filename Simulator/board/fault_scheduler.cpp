#include "board/fault_scheduler.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace quarvel::sim {

FaultScheduler::FaultScheduler(const Timeline& timeline, AlarmClock& alarms, Apply apply)
    : timeline_(timeline), alarms_(alarms), apply_(std::move(apply)) {}

void FaultScheduler::add(const Fault& fault) {
  if (fault.start.unit == FaultStart::Unit::Time) {
    alarms_.at(fault.start.value, [this, fault] { start(fault); });
  } else if (fault.start.value == 0) {
    start(fault);
  } else {
    waiting_for_samples_.push_back(fault);
  }
}

void FaultScheduler::samples_read(std::uint64_t count) {
  const auto due = [count](const Fault& f) { return f.start.value <= count; };
  std::vector<Fault> starting;
  std::copy_if(waiting_for_samples_.begin(), waiting_for_samples_.end(),
               std::back_inserter(starting), due);
  std::erase_if(waiting_for_samples_, due);
  for (const Fault& fault : starting) {
    start(fault);
  }
}

void FaultScheduler::start(const Fault& fault) {
  const Fault* before = in_force(fault.kind);
  const bool changes = before == nullptr || before->value != fault.value;
  const std::uint64_t serial = next_serial_++;
  active_.push_back({serial, fault});
  if (changes) {
    apply_(fault, true);
  }
  // An end past the virtual clock's range never comes: the fault lasts to the end of the run.
  const Picoseconds now = timeline_.time_ps();
  if (fault.duration && *fault.duration <= std::numeric_limits<Picoseconds>::max() - now) {
    alarms_.at(now + *fault.duration, [this, serial] { end(serial); });
  }
}

void FaultScheduler::end(std::uint64_t serial) {
  const auto ended = std::find_if(active_.begin(), active_.end(),
                                  [serial](const Active& a) { return a.serial == serial; });
  const Fault fault = ended->fault;
  const bool was_in_force = in_force(fault.kind) == &ended->fault;
  active_.erase(ended);
  const Fault* now_in_force = in_force(fault.kind);
  if (now_in_force == nullptr) {
    apply_(fault, false);
  } else if (was_in_force && now_in_force->value != fault.value) {
    apply_(*now_in_force, true);
  }
}

const Fault* FaultScheduler::in_force(FaultKind kind) const {
  const auto newest = std::find_if(active_.rbegin(), active_.rend(),
                                   [kind](const Active& a) { return a.fault.kind == kind; });
  return newest == active_.rend() ? nullptr : &newest->fault;
}

}  // namespace quarvel::sim
