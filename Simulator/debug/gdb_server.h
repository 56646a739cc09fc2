// The GDB server of the virtual board: listens on a TCP address and serves one GDB client at
// a time over a DebugTarget, on the caller's thread (resume() blocks until the target stops,
// and Ctrl-C is read from the socket meanwhile). A second client while one is attached gets
// an error reply to its first request, which GDB shows as "Remote failure reply: E.one client
// at a time...", and is disconnected.
#ifndef QUARVEL_SIM_DEBUG_GDB_SERVER_H
#define QUARVEL_SIM_DEBUG_GDB_SERVER_H

#include <cstdint>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "debug/debug_target.h"
#include "debug/gdb_address.h"

namespace quarvel::sim {

class GdbServer {
 public:
  // Listens at once, so that port() is known before a client connects. Throws GdbServerError.
  explicit GdbServer(const GdbAddress& address);
  ~GdbServer();
  GdbServer(const GdbServer&) = delete;
  GdbServer& operator=(const GdbServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "127.0.0.1:3333", with the port the system chose for port 0.
  const std::string& address() const { return address_; }
  // A client is trying to connect: serve() would take it at once.
  bool client_waiting() const;

  enum class SessionEnd : std::uint8_t {
    Detached,      // D: the target may run on
    Killed,        // k or vKill: GDB wants the run ended
    Disconnected,  // the connection closed without either; taken as a detach
    Stopped,       // stop_requested() said so (the program's own Ctrl-C), with or without GDB
  };
  // Writes "GDB server listening on ADDRESS" to `report`, waits for a client and serves it until
  // the session ends; the target is left as the session left it (halted). Connections, refusals
  // and the end are reported on `report` too; the lines that change the board's state (GDB
  // connected, resumed, halted, detached, gone) are state lines (core/board_state_line.h). Can be
  // called again for the next client.
  // `stop_requested`, if given, is asked a few times a second while waiting and often while the
  // target runs; once it returns true the run is halted and the session ends.
  SessionEnd serve(DebugTarget& target, std::ostream& report,
                   const std::function<bool()>& stop_requested = {});

 private:
  void refuse_client(std::ostream& report) const;

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::string address_;
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_DEBUG_GDB_SERVER_H
