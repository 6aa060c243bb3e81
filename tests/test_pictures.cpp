/*
 * Gives a test its own temporary data folder and fills it with picture sets of one flat colour.
 * WriteAllPlainPictureSets walks the names of PictureSetNames and has WritePlainPictureSet encode
 * and write three bands for each. The writers create files but no folders, so the folder passed in
 * must exist already, as a TempFolder's does once constructed.
 */
#include "test_pictures.h"

#include <atomic>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

#include "console/band_file.h"

namespace gloam::testing {

namespace fs = std::filesystem;

TempFolder::TempFolder() {
  static std::atomic<int> counter{0};
  // The process id keeps test programs running at once apart, and the counter keeps folders within
  // one program apart.
  path_ = fs::temp_directory_path() /
          ("gloam-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  fs::remove_all(path_);
  fs::create_directories(path_);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // The error_code form reports a failed removal without a filesystem exception, which must not
  // leave a destructor.
  fs::remove_all(path_, ignored);
}

const std::vector<std::string>& PictureSetNames() {
  static const std::vector<std::string> names = {
      "vostrel", "gmwk",     "menu",  "crypt", "guess",
      "limb",    "roulette", "help1", "help2", "help3",
  };
  return names;
}

void WritePlainPictureSet(const fs::path& folder, const std::string& setName, uint8_t colour) {
  for (int band = 0; band < 3; ++band) {
    const int width = 640;
    const int height = kBandRows[band];
    const std::vector<uint8_t> pixels(static_cast<size_t>(width) * height, colour);
    const std::vector<uint8_t> bytes = EncodeBandFile(pixels.data(), width, height);
    const fs::path file = folder / (setName + ".gf" + std::to_string(band + 1));
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A file that could not be opened is caught here too, since its stream is already in the
    // failed state.
    if (!out) throw std::runtime_error("cannot write " + file.string());
  }
}

void WriteAllPlainPictureSets(const fs::path& folder, uint8_t colour) {
  for (const std::string& name : PictureSetNames()) WritePlainPictureSet(folder, name, colour);
}

}  // namespace gloam::testing
