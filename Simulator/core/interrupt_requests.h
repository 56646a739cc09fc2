// A model's interrupt request outputs. Each is a level, as the peripheral drives its NVIC line:
// high while one of its flags and that flag's enable are both set. Outputs are numbered as the
// model's row in the board description lists its NVIC lines; the board maps them.
#ifndef QUARVEL_SIM_CORE_INTERRUPT_REQUESTS_H
#define QUARVEL_SIM_CORE_INTERRUPT_REQUESTS_H

#include <functional>
#include <utility>
#include <vector>

namespace quarvel::sim {

class InterruptRequests {
 public:
  using Sink = std::function<void(unsigned output, bool level)>;

  explicit InterruptRequests(unsigned outputs) : levels_(outputs, false) {}

  // Where the levels go; the outputs that are high already are passed on at once.
  void connect(Sink sink) {
    sink_ = std::move(sink);
    for (unsigned output = 0; output < levels_.size(); ++output) {
      if (levels_[output] && sink_) {
        sink_(output, true);
      }
    }
  }
  // Tells the sink of a change only.
  void drive(unsigned output, bool level) {
    if (levels_.at(output) == level) {
      return;
    }
    levels_[output] = level;
    if (sink_) {
      sink_(output, level);
    }
  }
  bool level(unsigned output) const { return levels_.at(output); }
  unsigned outputs() const { return static_cast<unsigned>(levels_.size()); }

 private:
  Sink sink_;
  std::vector<bool> levels_;
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_CORE_INTERRUPT_REQUESTS_H
