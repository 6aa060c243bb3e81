// A folder of this fuzzing process's own: libFuzzer's -jobs and -fork run many
// processes side by side, and files of one fixed name would be overwritten by the
// others halfway through a case. Removed with its files when the process ends.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace gloam::fuzz {

inline const std::filesystem::path& RunFolder() {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "gloamwick-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("gloamwick fuzz: mkdtemp");
      std::abort();
    }
    return std::filesystem::path(pattern);
  }();
  static const bool removed = [] {
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(RunFolder(), ignored);
    });
    return true;
  }();
  (void)removed;
  return folder;
}

// Writes the case's bytes to `name` in the run folder.
inline void WriteCase(const std::string& name, const uint8_t* data, size_t size) {
  std::ofstream out(RunFolder() / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace gloam::fuzz
