#include "board/fault_scheduler.h"

#include <algorithm>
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
  apply_(fault, true);
  if (fault.duration) {
    alarms_.at(timeline_.time_ps() + *fault.duration, [this, fault] { apply_(fault, false); });
  }
}

}  // namespace quarvel::sim
