/*
 * Follows the stage the monitor has reached from the kinds of its records alone. expects, expected
 * and likely_next only read the current phase, while advance changes it, so a caller that wants to
 * judge a record must ask before advancing. Unexpected records still move the phase on, which lets
 * the tracker catch up with the stream after a loss. An empty learning_done means the count is
 * unknown, and expects then accepts either a further learning record or the reference line.
 */
#include "phase.h"

namespace quarvel::stream {

std::string_view kind_name(RecordKind kind) {
  switch (kind) {
    case RecordKind::Greeting:
      return "greeting";
    case RecordKind::Learning:
      return "learning";
    case RecordKind::Reference:
      return "reference";
    case RecordKind::Detection:
      return "detection";
    case RecordKind::IdentityError:
      return "identity-error";
  }
  return "unknown";
}

std::string_view Phase::stage_name() const {
  switch (stage) {
    case Stage::Waiting:
      return "waiting";
    case Stage::IdentityError:
      return "identity-error";
    case Stage::Learning:
      return "learning";
    case Stage::Detecting:
      return "detecting";
  }
  return "unknown";
}

std::string Phase::describe() const {
  switch (stage) {
    case Stage::Waiting:
      return "waiting for the first record";
    case Stage::IdentityError:
      return "identity error (" + std::to_string(identity_errors) + " reports)";
    case Stage::Learning:
      if (!learning_done) {
        return "learning (joined mid-way)";
      }
      // The count can pass 10, because advance also counts an unexpected learning record: an
      // eleventh makes it 11, and the test still holds.
      if (*learning_done >= kLearningRecords) {
        return "learning done, reference line pending";
      }
      return "learning " + std::to_string(*learning_done) + " of " +
             std::to_string(kLearningRecords);
    case Stage::Detecting:
      return "detecting, cycle " + std::to_string(detection_cycles);
  }
  return "unknown";
}

bool PhaseTracker::expects(RecordKind kind) const {
  switch (phase_.stage) {
    case Phase::Stage::Waiting:
      // joined_ matters only in this stage, which the first advance leaves for good; after that
      // the usual order applies.
      return joined_ || kind == RecordKind::Greeting || kind == RecordKind::IdentityError;
    case Phase::Stage::IdentityError:
      return kind == RecordKind::IdentityError;
    case Phase::Stage::Learning:
      if (!phase_.learning_done) {
        return kind == RecordKind::Learning || kind == RecordKind::Reference;
      }
      return kind == (*phase_.learning_done < kLearningRecords ? RecordKind::Learning
                                                               : RecordKind::Reference);
    case Phase::Stage::Detecting:
      return kind == RecordKind::Detection;
  }
  return false;
}

std::string PhaseTracker::expected() const {
  switch (phase_.stage) {
    case Phase::Stage::Waiting:
      return joined_ ? "any record" : "the greeting or an identity error line";
    case Phase::Stage::IdentityError:
      return "an identity error line";
    case Phase::Stage::Learning:
      if (!phase_.learning_done) {
        return "a learning record or the reference line";
      }
      if (*phase_.learning_done < kLearningRecords) {
        return "learning record " + std::to_string(*phase_.learning_done + 1) + " of " +
               std::to_string(kLearningRecords);
      }
      return "the reference line";
    case Phase::Stage::Detecting:
      return "detection record " + std::to_string(phase_.detection_cycles + 1);
  }
  return "a record";
}

RecordKind PhaseTracker::likely_next() const {
  switch (phase_.stage) {
    case Phase::Stage::Waiting:
      return RecordKind::Greeting;
    case Phase::Stage::IdentityError:
      return RecordKind::IdentityError;
    case Phase::Stage::Learning:
      // With an unknown count this answers Learning, although expects would take the reference
      // line too.
      return phase_.learning_done && *phase_.learning_done >= kLearningRecords
                 ? RecordKind::Reference
                 : RecordKind::Learning;
    case Phase::Stage::Detecting:
      return RecordKind::Detection;
  }
  return RecordKind::Greeting;
}

void PhaseTracker::advance(RecordKind kind) {
  switch (kind) {
    case RecordKind::Greeting:
      // Clears the counts of the earlier run, so learning_done is 0 again rather than unknown.
      phase_ = Phase{};
      phase_.stage = Phase::Stage::Learning;
      break;
    case RecordKind::IdentityError:
      // Only the first error of a run clears the phase; later ones add to the count, so three in a
      // row give 3.
      if (phase_.stage != Phase::Stage::IdentityError) {
        phase_ = Phase{};
      }
      phase_.stage = Phase::Stage::IdentityError;
      ++phase_.identity_errors;
      break;
    case RecordKind::Learning:
      if (phase_.stage != Phase::Stage::Learning) {
        // Learning without a greeting: joined mid-way, or the greeting was lost.
        phase_ = Phase{};
        phase_.stage = Phase::Stage::Learning;
        // A fresh Phase has a count of 0, which would claim this is the first learning record; the
        // reset marks it unknown, and the increment below is then skipped.
        phase_.learning_done.reset();
      }
      if (phase_.learning_done) {
        ++*phase_.learning_done;
      }
      break;
    case RecordKind::Reference:
      phase_.stage = Phase::Stage::Detecting;
      phase_.detection_cycles = 0;
      break;
    case RecordKind::Detection:
      phase_.stage = Phase::Stage::Detecting;
      // Counting starts at 1 even when the reference line was lost, since detection_cycles is 0 in
      // the other stages.
      ++phase_.detection_cycles;
      break;
  }
}

}  // namespace quarvel::stream
