#include "record_text.h"

#include <nlohmann/json.hpp>

#include <cmath>

#include "number_format.h"

namespace quarvel::view {
namespace {

using stream::Record;

// In JSON a value that is no number is written as a string. (Text is built with append here:
// GCC 12 warns wrongly about "x" + std::string.)
std::string json_string(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.append(1, '"').append(text).append(1, '"');
  return out;
}

// The fields every format writes, empty where a record has none.
struct Fields {
  std::string index;
  std::string score;
  std::string accuracy;
  std::string identity;
  const stream::Spectrum* values = nullptr;
};

Fields fields_of(const Record& record, bool quote_non_finite) {
  const auto number = [&](double value, int decimals) {
    std::string text = stream::format_number(value, decimals);
    return quote_non_finite && !std::isfinite(value) ? json_string(text) : text;
  };
  Fields fields;
  if (const auto* learning = std::get_if<stream::LearningRecord>(&record)) {
    if (learning->number) {
      fields.index = std::to_string(*learning->number);
    }
    fields.values = &learning->values;
  } else if (const auto* reference = std::get_if<stream::ReferenceLine>(&record)) {
    fields.score = number(reference->score_ref, stream::kScoreDecimals);
  } else if (const auto* detection = std::get_if<stream::DetectionRecord>(&record)) {
    fields.index = std::to_string(detection->cycle);
    fields.score = number(detection->score, stream::kScoreDecimals);
    fields.accuracy = number(detection->accuracy, stream::kAccuracyDecimals);
    fields.values = &detection->values;
  } else if (const auto* identity = std::get_if<stream::IdentityErrorLine>(&record)) {
    fields.identity = std::to_string(identity->identity);
  }
  return fields;
}

std::string value_list(const stream::Spectrum& values, std::size_t count, bool quote) {
  std::string text;
  for (std::size_t bin = 0; bin < count; ++bin) {
    if (bin > 0) {
      text += ',';
    }
    const std::string value = stream::format_number(values[bin], stream::kValueDecimals);
    text += quote && !std::isfinite(values[bin]) ? json_string(value) : value;
  }
  return text;
}

std::string violation_type(stream::Violation::Kind kind) {
  switch (kind) {
    case stream::Violation::Kind::Grammar:
      return "grammar";
    case stream::Violation::Kind::Order:
      return "order";
    case stream::Violation::Kind::Range:
      return "range";
  }
  return "unknown";
}

}  // namespace

std::string csv_header(stream::BinRange bins) {
  std::string text = "kind,record,offset,index,score,accuracy,identity";
  for (std::size_t bin = 0; bin < stream::shown_bins(bins); ++bin) {
    text += ",v" + std::to_string(bin);
  }
  return text + ",text\n";
}

std::string csv_row(const Record& record, stream::BinRange bins) {
  const Fields fields = fields_of(record, false);
  const stream::RecordPosition& position = stream::position_of(record);
  std::string row(stream::kind_name(stream::kind_of(record)));
  for (const std::string& field :
       {std::to_string(position.ordinal), std::to_string(position.offset), fields.index,
        fields.score, fields.accuracy, fields.identity}) {
    row.append(1, ',').append(field);
  }
  if (fields.values) {
    row.append(1, ',').append(value_list(*fields.values, stream::shown_bins(bins), false));
  } else {
    row.append(stream::shown_bins(bins), ',');
  }
  return row.append(",\n");
}

std::string csv_row(const stream::OtherLine& line, stream::BinRange bins) {
  std::string row = "other,," + std::to_string(line.offset) + ",,,,";
  row.append(stream::shown_bins(bins), ',');
  row.append(",\"");
  for (const char c : line.text) {
    row.append(c == '"' ? 2 : 1, c);
  }
  return row.append("\"\n");
}

std::string json_record(const Record& record, stream::BinRange bins) {
  const Fields fields = fields_of(record, true);
  const stream::RecordPosition& position = stream::position_of(record);
  std::string text = "{\"kind\":\"" + std::string(stream::kind_name(stream::kind_of(record))) +
                     "\",\"record\":" + std::to_string(position.ordinal) +
                     ",\"offset\":" + std::to_string(position.offset);
  if (!fields.index.empty()) {
    text += ",\"index\":" + fields.index;
  }
  if (!fields.score.empty()) {
    text += ",\"score\":" + fields.score;
  }
  if (!fields.accuracy.empty()) {
    text += ",\"accuracy\":" + fields.accuracy;
  }
  if (!fields.identity.empty()) {
    text += ",\"identity\":" + fields.identity;
  }
  if (fields.values) {
    text += ",\"values\":[" + value_list(*fields.values, stream::shown_bins(bins), true) + "]";
  }
  return text + "}";
}

std::string json_violation(const stream::Violation& violation) {
  const nlohmann::json object = {
      {"kind", "violation"},          {"type", violation_type(violation.kind)},
      {"offset", violation.offset},   {"record", violation.record},
      {"context", violation.context}, {"expected", violation.expected},
      {"found", violation.found},     {"text", violation.describe()},
  };
  return object.dump();
}

std::string json_other_line(const stream::OtherLine& line) {
  const nlohmann::json object = {
      {"kind", "other"},
      {"offset", line.offset},
      {"length", line.length},
      {"text", line.text},
  };
  return object.dump();
}

}  // namespace quarvel::view
