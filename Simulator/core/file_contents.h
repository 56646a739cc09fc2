// Whole input files read into memory (the firmware image, a recording), bounded in size. Only
// regular files are read: a directory, FIFO or device is refused before any read, so nothing
// blocks on a FIFO or fills memory from /dev/zero.
#ifndef QUARVEL_SIM_CORE_FILE_CONTENTS_H
#define QUARVEL_SIM_CORE_FILE_CONTENTS_H

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace quarvel::sim {

// The bytes of `path`, at most `limit_mib` MiB. On failure: nullopt and `why` set to a clause
// for the caller's sentence: "No such file or directory", "it is a directory, not a regular
// file", "it is larger than 8 MiB".
std::optional<std::string> read_file_contents(const std::filesystem::path& path,
                                              std::size_t limit_mib, std::string& why);

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_CORE_FILE_CONTENTS_H
