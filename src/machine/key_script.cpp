/*
 * Turns one line of a key script into a step: what the step waits for, and the keys it enters.
 * ParseScriptLine takes off a leading `@` word, reads `clock` and `time` itself, hands other words
 * to ParsePrefix, and then makes a key from each character or bracketed name that is left. The
 * small parsers work on string views, and a failure travels up as a false or empty result with its
 * message in `error`. AimsAt later tells whether a step suits a given kind of input.
 */
#include "machine/key_script.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/cp437.h"
#include "machine/joined.h"

namespace gloam {

namespace {

// Text of a script as a message shows it: control bytes by name (\0, \t, \x1b), so
// that none is lost or sent raw to the terminal.
std::string Shown(std::string_view text) {
  std::string shown;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass unchanged, so UTF-8 characters stay whole in the message.
    if (byte >= 0x20 && byte != 0x7F) {
      shown += c;
    } else if (byte == 0) {
      shown += "\\0";
    } else if (byte == '\t') {
      shown += "\\t";
    } else if (byte == '\r') {
      shown += "\\r";
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02x", byte);
      shown += code;
    }
  }
  return shown;
}

bool IsBlankLine(std::string_view line) {
  for (char c : line)
    if (c != ' ' && c != '\t') return false;
  return true;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A run of 1 to `most` digits at the front of `text`, taken off it.
bool TakeDigits(std::string_view& text, size_t most, int& value) {
  // Digits past `most` stay in `text` for the caller to turn away: "123" with a limit of 2 gives
  // 12 and leaves "3". With no digit at the front, `text` is untouched and `value` is 0.
  size_t n = 0;
  value = 0;
  while (n < text.size() && n < most && text[n] >= '0' && text[n] <= '9') value = value * 10 + (text[n++] - '0');
  text.remove_prefix(n);
  return n > 0;
}

// HH:MM:SS, and with `hundredths` also HH:MM:SS.cc; seconds since midnight.
bool ParseTimeOfDay(std::string_view text, bool hundredths, double& seconds) {
  int h, m, s, cc = 0;
  if (!TakeDigits(text, 2, h) || text.empty() || text.front() != ':') return false;
  text.remove_prefix(1);
  if (!TakeDigits(text, 2, m) || text.empty() || text.front() != ':') return false;
  text.remove_prefix(1);
  if (!TakeDigits(text, 2, s)) return false;
  if (hundredths && !text.empty() && text.front() == '.') {
    text.remove_prefix(1);
    size_t before = text.size();
    if (!TakeDigits(text, 2, cc)) return false;
    // A single digit after the point means tenths: ".5" becomes 50 hundredths, while ".05" stays
    // 5.
    if (before - text.size() == 1) cc *= 10;
  }
  if (!text.empty() || h > 23 || m > 59 || s > 59) return false;
  // For example, 01:02:03.5 gives (1 * 60 + 2) * 60 + 3 = 3723, plus 50 / 100.0, so 3723.5.
  seconds = ((h * 60 + m) * 60 + s) + cc / 100.0;
  return true;
}

// A number of seconds, 0 or more, and nothing else.
bool ParseSeconds(std::string_view text, double& seconds) {
  // strtod needs a terminating zero, which a view into the line does not have, hence the copy.
  std::string number(text);
  char* end = nullptr;
  seconds = std::strtod(number.c_str(), &end);
  // `end` must reach the last character, so "5x" fails. NaN fails the comparison with 0, but
  // infinity passes; callers test for that themselves.
  return !number.empty() && end == number.c_str() + number.size() && seconds >= 0;
}

// Seconds that a step may name: finite and not past the latest time.
bool ParseStepSeconds(std::string_view text, double& seconds) {
  return ParseSeconds(text, seconds) && std::isfinite(seconds) && seconds <= kLatestStepSeconds;
}

std::string LatestText() { return std::to_string(static_cast<long long>(kLatestStepSeconds)); }

// `0.` and one to six digits: millionths of a tick.
bool ParseTickPart(std::string_view text, std::optional<int>& part) {
  // Three characters are the least that hold "0." and one digit.
  if (text.size() < 3 || text.substr(0, 2) != "0.") return false;
  text.remove_prefix(2);
  size_t digits = text.size();
  int value = 0;
  if (digits > 6 || !TakeDigits(text, 6, value) || !text.empty()) return false;
  // Pads to six places: "0.25" is read as 25 with two digits, and four more tens make it 250000
  // millionths.
  for (size_t i = digits; i < 6; ++i) value *= 10;
  part = value;
  return true;
}

// The word after `@`: a kind of input point (`poll` may say how many polls go by
// first, `poll+N`) or a time on the virtual clock, then perhaps `~SECONDS`.
bool ParsePrefix(std::string_view word, ScriptStep& step, std::string& error) {
  // The pace is cut off first, so every form below sees only `head`; without a tilde, `head` is
  // the whole word.
  size_t tilde = word.find('~');
  std::string_view head = word.substr(0, tilde);
  if (tilde != std::string_view::npos) {
    double pace = 0;
    if (!ParseStepSeconds(word.substr(tilde + 1), pace)) {
      error = Joined("a pace wants seconds from 0 to ", LatestText(), " after ~, not ", Shown(word.substr(tilde + 1)));
      return false;
    }
    step.pace = pace;
  }
  // The step's own leading `@` is already gone, so one found here is the second: "wait@5" splits
  // into the kind "wait" and 5 seconds.
  size_t at = head.find('@');
  if (at != std::string_view::npos) {
    std::string_view kind = head.substr(0, at);
    if (kind != "wait" && kind != "line") {
      error = Joined("only a wait or a line entry moves the clock on (@wait@SECONDS, @line@SECONDS), not @",
                     Shown(head));
      return false;
    }
    double seconds = 0;
    if (!ParseStepSeconds(head.substr(at + 1), seconds)) {
      error = Joined("@", kind, "@ wants seconds from 0 to ", LatestText(), ", not ", Shown(head.substr(at + 1)));
      return false;
    }
    step.aim = kind == "wait" ? ScriptStep::Aim::Wait : ScriptStep::Aim::Line;
    step.clockAtLeast = seconds;
    return true;
  }
  if (head == "poll" || head == "wait" || head == "line") {
    step.aim = head == "poll" ? ScriptStep::Aim::Poll
               : head == "wait" ? ScriptStep::Aim::Wait
                                : ScriptStep::Aim::Line;
    return true;
  }
  size_t plus = head.find('+');
  // The word before the plus is checked because a plus may also belong to a number: "1e+3" falls
  // through to the seconds below.
  if (plus != std::string_view::npos && (head.substr(0, plus) == "poll" || head.substr(0, plus) == "wait" ||
                                         head.substr(0, plus) == "line")) {
    if (head.substr(0, plus) != "poll") {
      error = "only polls can be let go by (@poll+N); a wait or a line entry always takes a step";
      return false;
    }
    std::string_view count = head.substr(plus + 1);
    int passes = 0;
    // Nine digits at most keep the count within an int before it is compared with the limit.
    if (!TakeDigits(count, 9, passes) || !count.empty() || passes > kMostPollsLetGoBy) {
      error = Joined("@poll+ wants a count of polls from 0 to ", std::to_string(kMostPollsLetGoBy), ", not ",
                     Shown(head.substr(plus + 1)));
      return false;
    }
    step.aim = ScriptStep::Aim::Poll;
    step.passes = passes;
    return true;
  }
  // `@~2` names a pace and no point of input. A bare `@` has neither and ends as an unknown prefix
  // below.
  if (head.empty() && step.pace) {
    step.aim = ScriptStep::Aim::Next;
    return true;
  }
  double seconds = 0;
  // ParseSeconds rather than ParseStepSeconds, so that a word that is no number and a number out
  // of range get different messages.
  if (!ParseSeconds(head, seconds)) {
    error = Joined("unknown step prefix @", Shown(head));
    return false;
  }
  // Infinity never comes; a clock past the limit no longer moves by the steps of a
  // busy wait.
  if (!std::isfinite(seconds) || seconds > kLatestStepSeconds) {
    error = Joined("a time step wants a finite number of seconds from 0 to ", LatestText(), ", not @", Shown(head));
    return false;
  }
  step.aim = ScriptStep::Aim::AtTime;
  step.atSeconds = seconds;
  return true;
}
}  // namespace

// An empty result has two meanings, told apart by `error`: it stays empty for a blank line or a
// comment, and holds a message when the line is wrong.
std::optional<ScriptStep> ParseScriptLine(std::string_view line, std::string& error) {
  error.clear();
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // An empty line counts as blank, so front() is only reached with a character there. A `#` after
  // leading spaces starts no comment; those characters are keys.
  if (IsBlankLine(line) || line.front() == '#') return std::nullopt;
  ScriptStep step;
  if (line.front() == '@') {
    size_t space = line.find(' ');
    std::string_view word = line.substr(1, space == std::string_view::npos ? std::string_view::npos : space - 1);
    // Just one space parts the prefix from the keys. Further spaces are keys themselves, so
    // "@wait" followed by two spaces enters one space.
    line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    if (word == "clock" || word == "time") {
      bool start = word == "clock";
      std::string_view text = Trimmed(line);
      // `@clock` does not look for a plus; one in its text stays there and makes ParseTimeOfDay
      // fail.
      size_t plus = start ? std::string_view::npos : text.find('+');
      if (plus != std::string_view::npos) {
        if (!ParseTickPart(text.substr(plus + 1), step.tickPart)) {
          error = Joined("@time wants HH:MM:SS.cc+0.pppppp (up to six digits of the tick), not ", Shown(text));
          return std::nullopt;
        }
        // For "12:00:00.50+0.25", tickPart is by now 250000, and the time left to parse gives
        // 43200.5 seconds.
        text = text.substr(0, plus);
      }
      if (!ParseTimeOfDay(text, !start, step.atSeconds)) {
        error = start ? "@clock wants HH:MM:SS" : "@time wants HH:MM:SS.cc";
        return std::nullopt;
      }
      step.aim = start ? ScriptStep::Aim::StartClock : ScriptStep::Aim::ClockReading;
      // Clock steps return here without keys, since the rest of the line was their time.
      return step;
    }
    if (!ParsePrefix(word, step, error)) return std::nullopt;
  }
  // A long step is given its room at once: each key takes at least one character.
  if (line.size() > 4096) step.keys.reserve(line.size());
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
        error = Joined("unknown key <", Shown(name.substr(0, 40)), name.size() > 40 ? "...>" : ">");
        return std::nullopt;
      }
      step.keys.push_back(ScriptKey::Of(*key));
      pos = close + 1;
      continue;
    }
    char32_t ch;
    // NextUtf8 moves `pos` past the character; `start` keeps its first byte for the message below.
    size_t start = pos;
    if (!NextUtf8(line, pos, ch)) {
      error = "the line is not UTF-8 text";
      return std::nullopt;
    }
    uint8_t code;
    // Code 0 is refused too, so a key made from a plain character always has a nonzero code.
    if (!UnicodeToCp437(ch, code) || code == 0) {
      // This text buffer hides the byte `code` inside the branch.
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(ch));
      error = Joined("the character '", Shown(line.substr(start, pos - start)), "' (", code,
                     ") has no key in code page 437");
      return std::nullopt;
    }
    ScriptKey key;
    key.key = Key{code, 0};
    step.keys.push_back(key);
  }
  return step;
}

std::vector<NamedKey> NamedKeys(const std::vector<ScriptKey>& keys) {
  std::vector<NamedKey> named;
  named.reserve(keys.size());
  // Each push_back goes through ScriptKey's conversion to NamedKey, which builds the name string
  // at that point.
  for (const ScriptKey& key : keys) named.push_back(key);
  return named;
}

// Only the kind of input is compared. The step's passes, atSeconds and clockAtLeast are not looked
// at, so true does not mean that its time has come.
bool AimsAt(const ScriptStep& step, InputKind kind) {
  switch (step.aim) {
    case ScriptStep::Aim::Next:
    case ScriptStep::Aim::AtTime: return true;
    case ScriptStep::Aim::Poll: return kind == InputKind::Poll;
    case ScriptStep::Aim::Wait: return kind == InputKind::Wait;
    case ScriptStep::Aim::Line: return kind == InputKind::Line;
    // These two concern the clock and match no input of any kind.
    case ScriptStep::Aim::StartClock:
    case ScriptStep::Aim::ClockReading: return false;
  }
  return false;
}

}  // namespace gloam
