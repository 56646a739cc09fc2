/*
 * Writes samples to a temporary CSV file that lives as long as its RecordingFile, and points board
 * options at it. The options are given only the path, so the file must still exist when the board
 * reads it.
 */
#include "recording_file.h"

#include <unistd.h>

#include <fstream>
#include <stdexcept>

namespace quarvel::test {

RecordingFile::RecordingFile(const std::string& name, std::span<const Sample> samples)
    : path_(std::filesystem::temp_directory_path() /
            ("quarvel-recording-" + std::to_string(getpid()) + "-" + name + ".csv")) {
  std::ofstream out(path_);
  out << "x,y,z\n";
  for (const Sample& s : samples) {
    out << s.x << ',' << s.y << ',' << s.z << '\n';
  }
  // Flushing here brings out buffered write errors while the constructor can still report them.
  if (!out.flush()) {
    throw std::runtime_error("Cannot write the recording " + path_.string() +
                             "; check that the temporary directory is writable.");
  }
}

RecordingFile::~RecordingFile() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

void use_recording(const RecordingFile& recording, sim::BoardOptions& options) {
  options.sensor = sim::SensorReplay{recording.path()};
  options.sensor_update = {sim::Accelerometer::UpdateMode::Kind::OnRead, 0.0};
}

}  // namespace quarvel::test
