/*
 * Turns a key script into steps. The text is cut at newlines and each line is parsed by itself: an
 * optional @ prefix picks where the step aims, and the rest becomes keys, by name between angle
 * brackets or one per UTF-8 character. A skipped line and an unreadable one both give nullopt, so
 * the error string, empty or not, tells them apart.
 */
#include "machine/backends/headless/key_script.h"

#include <cstdlib>

#include "machine/cp437.h"

namespace gloam {

namespace {
bool IsBlankLine(std::string_view line) {
  for (char c : line)
    if (c != ' ' && c != '\t') return false;
  return true;
}
}  // namespace

std::optional<ScriptStep> ParseScriptLine(std::string_view line, std::string& error) {
  error.clear();
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // The blank test is true for an empty line, so it must come first to keep front() valid.
  if (IsBlankLine(line) || line.front() == '#') return std::nullopt;
  ScriptStep step;
  if (line.front() == '@') {
    size_t space = line.find(' ');
    std::string_view word = line.substr(1, space == std::string_view::npos ? std::string_view::npos : space - 1);
    if (word == "poll") {
      step.aim = ScriptStep::Aim::Poll;
    } else if (word == "wait") {
      step.aim = ScriptStep::Aim::Wait;
    } else if (word == "line") {
      step.aim = ScriptStep::Aim::Line;
    } else {
      std::string number(word);
      char* end = nullptr;
      double seconds = std::strtod(number.c_str(), &end);
      // The number must use up the whole word, so "1.5x" fails; the negated comparison turns away
      // NaN as well as negative values.
      if (number.empty() || end != number.c_str() + number.size() || !(seconds >= 0)) {
        error = "unknown step prefix @" + number;
        return std::nullopt;
      }
      step.aim = ScriptStep::Aim::AtTime;
      step.atSeconds = seconds;
    }
    // Only one space goes with the prefix; further ones are read as characters to type. A prefix
    // alone gives a step without keys.
    line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  }
  size_t pos = 0;
  while (pos < line.size()) {
    if (line[pos] == '<') {
      size_t close = line.find('>', pos);
      if (close == std::string_view::npos) {
        error = "a '<' with no '>' (write <lt> for the key itself)";
        return std::nullopt;
      }
      std::string_view name = line.substr(pos + 1, close - pos - 1);
      auto key = KeyByName(name);
      if (!key) {
        error = "unknown key <" + std::string(name) + ">";
        return std::nullopt;
      }
      step.keys.push_back(*key);
      pos = close + 1;
      continue;
    }
    char32_t ch;
    size_t start = pos;
    if (!NextUtf8(line, pos, ch)) {
      error = "the line is not UTF-8 text";
      return std::nullopt;
    }
    uint8_t code;
    if (!UnicodeToCp437(ch, code) || code == 0) {
      error = "the character '" + std::string(line.substr(start, pos - start)) + "' has no key in code page 437";
      return std::nullopt;
    }
    NamedKey key;
    key.key = Key{code, 0};
    key.name = KeyName(*key.key);
    step.keys.push_back(key);
  }
  return step;
}

bool ParseKeyScript(std::string_view text, std::vector<ScriptStep>& steps, std::string& error) {
  size_t lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    std::string why;
    auto step = ParseScriptLine(line, why);
    if (!why.empty()) {
      error = "line " + std::to_string(lineNumber) + ": " + why;
      return false;
    }
    // Steps are appended as they are read, so those before a bad line stay in the vector when the
    // parse fails.
    if (step) steps.push_back(std::move(*step));
  }
  return true;
}

}  // namespace gloam
