// Key scripts: one step a line, each a run of keys typed at an input point.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/key_names.h"

namespace gloam {

struct ScriptStep {
  // Where the step is typed: the next input point of any kind, the next one of one
  // kind, or the first one once the virtual clock has reached `atSeconds`.
  enum class Aim { Next, Poll, Wait, Line, AtTime } aim = Aim::Next;
  double atSeconds = 0;
  std::vector<NamedKey> keys;
};

// Parses one step as written on a line (prefix included). nullopt for a blank or
// comment line; `error` says why when the line cannot be read.
std::optional<ScriptStep> ParseScriptLine(std::string_view line, std::string& error);
// A whole script; false with `error` (naming the line) when it cannot be read.
bool ParseKeyScript(std::string_view text, std::vector<ScriptStep>& steps, std::string& error);

}  // namespace gloam
