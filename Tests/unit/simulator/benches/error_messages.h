// The firmware errors a test's diagnostics hold, one string each, for matching in assertions.
#ifndef QUARVEL_TESTS_ERROR_MESSAGES_H
#define QUARVEL_TESTS_ERROR_MESSAGES_H

#include <string>
#include <vector>

#include "core/diagnostics.h"

namespace quarvel::sim::testing {

// Each error's message, or "SOURCE: message" with `with_source`.
inline std::vector<std::string> error_messages(const Diagnostics& diagnostics,
                                               bool with_source = false) {
  std::vector<std::string> messages;
  for (const FirmwareError& error : diagnostics.errors()) {
    messages.push_back(with_source ? error.source + ": " + error.message : error.message);
  }
  return messages;
}

}  // namespace quarvel::sim::testing

#endif  // QUARVEL_TESTS_ERROR_MESSAGES_H
