// What a headless run leaves behind at its end, besides the trace, the screenshots
// and the audio capture.
#pragma once

#include <string>

namespace gloam {

class Screen;

// The text grid of the showing screen, one row a line, UTF-8. False when it cannot
// be written.
bool DumpText(const Screen& screen, const std::string& path);

}  // namespace gloam
