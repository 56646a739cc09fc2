// GDB's requests answered from a DebugTarget: one packet payload in, the reply payloads out,
// with no I/O here so that every command can be tested without a socket. The board is one
// thread (id 1) in all-stop mode. Requests this server does not know get the empty reply, which
// tells GDB the request is unsupported; requests it knows but cannot honour get an Exx error.
//
// Stop replies, after c/s/C/S, vCont and the reverse bc/bs:
//   Halted      T05 after a step, T02 (SIGINT) when the run was interrupted (Ctrl-C)
//   Breakpoint  T05 with swbreak:/hwbreak: (hardware when GDB set a Z1 at the pc), when GDB
//               said in qSupported that it understands them
//   Watchpoint  T05 with watch:/rwatch:/awatch: and the accessed address
//   Fault       the fault report as console output (O packets), then T0b (SIGSEGV)
//   HistoryEnd  T05 with replaylog:begin
//   Ended       Wxx, the board's exit status (its low 8 bits)
// vCont;t (stop) answers T00 at once: in all-stop mode the target is already stopped.
// c, s, C and S with an address move the pc there before running.
#ifndef QUARVEL_SIM_DEBUG_GDB_SESSION_H
#define QUARVEL_SIM_DEBUG_GDB_SESSION_H

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "debug/debug_target.h"

namespace quarvel::sim {

class GdbSession {
 public:
  // The target must outlive the session.
  explicit GdbSession(DebugTarget& target);

  enum class Then : std::uint8_t {
    Serve,       // wait for the next request
    StopAcking,  // QStartNoAckMode: no '+'/'-' once this reply is sent
    Detach,      // the client is done; the target stays as it is
    Kill,        // k or vKill: the client wants the run ended
  };
  struct Reply {
    std::vector<std::string> packets;  // payloads in order, escaped; none for k
    Then then = Then::Serve;
  };

  // `interrupted` is polled while the target runs; once it returns true the run stops.
  Reply handle(std::string_view request, const std::function<bool()>& interrupted);
  // Told true as a request sets the target running, and false when it halts it again (not when
  // the run ends).
  void set_run_listener(std::function<void(bool running)> listener) {
    run_listener_ = std::move(listener);
  }

 private:
  Reply query(std::string_view request);
  Reply transfer(std::string_view args, std::string_view annex, const std::string& document);
  Reply monitor(std::string_view hex_command);
  Reply read_register(std::string_view args) const;
  Reply write_register(std::string_view args);
  Reply read_memory(std::string_view args) const;
  Reply write_memory(std::string_view args, bool binary);
  Reply stop_point(bool insert, std::string_view args);
  Reply resume_with_signal(ResumeAction action, std::string_view args,
                           const std::function<bool()>& interrupted);
  Reply resume_at(ResumeAction action, std::string_view address,
                  const std::function<bool()>& interrupted);
  Reply continue_threads(std::string_view actions, const std::function<bool()>& interrupted);
  Reply resume(ResumeAction action, const std::function<bool()>& interrupted);
  std::string stop_reply(const StopEvent& stop, bool interrupted) const;

  DebugTarget& target_;
  std::string last_stop_;  // the `?` reply
  std::function<void(bool)> run_listener_;
  std::set<std::uint32_t> hardware_breakpoints_;  // addresses GDB set a Z1 at
  bool reports_swbreak_ = false;                  // GDB's qSupported had swbreak+
  bool reports_hwbreak_ = false;                  // and hwbreak+
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_DEBUG_GDB_SESSION_H
