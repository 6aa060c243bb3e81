#include "host/data_folder.h"

namespace gloam {

namespace {
bool HasMenu(const std::filesystem::path& folder) {
  std::error_code ec;
  return std::filesystem::exists(folder / "menu.gf1", ec);
}
}  // namespace

std::filesystem::path FindDataFolder(const std::string& dataFlag) {
  if (!dataFlag.empty()) return dataFlag;
  if (HasMenu(".")) return ".";
  if (HasMenu(GLOAM_BUILD_ASSETS)) return GLOAM_BUILD_ASSETS;
  if (HasMenu(GLOAM_INSTALL_ASSETS)) return GLOAM_INSTALL_ASSETS;
  return ".";
}

}  // namespace gloam
