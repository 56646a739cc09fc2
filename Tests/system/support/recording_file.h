// Sensor recordings for the board: samples written as a CSV in the temporary directory (removed
// again with the object) and replayed one line per firmware sample.
#ifndef QUARVEL_TESTS_SYSTEM_SUPPORT_RECORDING_FILE_H
#define QUARVEL_TESTS_SYSTEM_SUPPORT_RECORDING_FILE_H

#include <filesystem>
#include <span>
#include <string>

#include "board/board.h"
#include "test_frames.h"

namespace quarvel::test {

class RecordingFile {
 public:
  // `name` makes the file name unique within the test binary.
  RecordingFile(const std::string& name, std::span<const Sample> samples);
  ~RecordingFile();
  RecordingFile(const RecordingFile&) = delete;
  RecordingFile& operator=(const RecordingFile&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Makes `options` replay `recording` with the sensor renewing its outputs on every sample read,
// so that the firmware's n-th sample is the recording's n-th line.
void use_recording(const RecordingFile& recording, sim::BoardOptions& options);

}  // namespace quarvel::test

#endif  // QUARVEL_TESTS_SYSTEM_SUPPORT_RECORDING_FILE_H
