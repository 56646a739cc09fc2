// Typed records of the monitor's report stream, as the stream reader delivers them.
#ifndef QUARVEL_TOOLS_STREAM_RECORDS_H
#define QUARVEL_TOOLS_STREAM_RECORDS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace quarvel::stream {

inline constexpr std::size_t kBins = 256;
// The transform of real samples is symmetric: bin 256 - k holds the power of bin k, so the bins
// past kNyquistBin (rate / 2) mirror bins 127 to 1 and tell nothing new.
inline constexpr std::size_t kNyquistBin = kBins / 2;
inline constexpr int kLearningRecords = 10;
inline constexpr std::size_t kBandFirst = 50;  // scoring band, inclusive
inline constexpr std::size_t kBandLast = 111;

// The bins a tool shows or writes: to the Nyquist bin (the default), or all of them, the mirrored
// half included.
enum class BinRange { OneSided, WithMirror };
inline constexpr std::size_t shown_bins(BinRange range) {
  return range == BinRange::OneSided ? kNyquistBin + 1 : kBins;
}

// One printed spectrum, bin 0 first, each value as printed ("%.2f"), infinities and NaNs included.
using Spectrum = std::array<double, kBins>;

// Where a record lies in the stream: byte offset of its first byte, its length in bytes, and its
// position among all records (1 for the first), damaged records included.
struct RecordPosition {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint64_t ordinal = 0;
};

struct Greeting {
  RecordPosition position;
};

struct LearningRecord {
  RecordPosition position;
  std::optional<int> number;  // k of 10; unknown when the reader joined a running stream
  Spectrum values{};
};

struct ReferenceLine {
  RecordPosition position;
  double score_ref = 0.0;
};

struct DetectionRecord {
  RecordPosition position;
  std::uint64_t cycle = 0;  // 1 for the first record after the reference line (or after joining)
  Spectrum values{};
  double score = 0.0;
  double accuracy = 0.0;
};

struct IdentityErrorLine {
  RecordPosition position;
  std::uint8_t identity = 0;
};

using Record =
    std::variant<Greeting, LearningRecord, ReferenceLine, DetectionRecord, IdentityErrorLine>;

enum class RecordKind { Greeting, Learning, Reference, Detection, IdentityError };

inline RecordKind kind_of(const Record& record) {
  return static_cast<RecordKind>(record.index());
}

inline const RecordPosition& position_of(const Record& record) {
  return std::visit([](const auto& r) -> const RecordPosition& { return r.position; }, record);
}

// Short lower-case name: "greeting", "learning", "reference", "detection", "identity-error".
std::string_view kind_name(RecordKind kind);

}  // namespace quarvel::stream

#endif  // QUARVEL_TOOLS_STREAM_RECORDS_H
