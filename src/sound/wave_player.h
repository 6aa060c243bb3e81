// Plays one wave file through the sound card, block by block.
#pragma once

#include <string>

namespace gloam {
struct Program;
void PlayWave(Program& program, const std::string& fileName);
}  // namespace gloam
