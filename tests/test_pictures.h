// Plain picture sets for tests: every band of a set one colour, full size, so that
// the program can show any of its screens from a temporary data folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace gloam::testing {

// A new empty folder under the system's temporary folder, removed with everything in
// it when the object goes.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Every picture set the program shows: intro, menu, the four games, the help pages.
const std::vector<std::string>& PictureSetNames();

// NAME.gf1 to NAME.gf3, 640 wide and 161, 160 and 159 rows high, all in `colour`.
void WritePlainPictureSet(const std::filesystem::path& folder, const std::string& setName,
                          uint8_t colour);

// All sets of PictureSetNames(), each in `colour`.
void WriteAllPlainPictureSets(const std::filesystem::path& folder, uint8_t colour = 1);

}  // namespace gloam::testing
