// Where the picture and sound files are looked for.
#pragma once

#include <filesystem>
#include <string>

namespace gloam {

// `--data` when given, else the current folder when it holds the pictures, else the
// folder the pictures were built or installed to.
std::filesystem::path FindDataFolder(const std::string& dataFlag);

}  // namespace gloam
