/*
 * Turns the machine's events into phrases for a listener. Prints gather in a buffer of one row; a
 * print on another row, a clear, a picture load or an input point flushes it, which matches the
 * row against the prompt table and says it. The last prompt, the picture on show and the sound
 * flag then decide which moment an input point stands for. During a run of polls, repeated rows
 * are held back until the run ends, so a session has to close with Finish or their last state
 * stays unsaid.
 */
#include "machine/speech.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "machine/cp437.h"

namespace gloam {

namespace {

// Flush takes the first entry found anywhere in a row, so where two texts could share a row, the
// earlier entry decides the moment.
struct PromptText {
  std::string_view text;  // how the program's line starts, or a line it contains
  Moment moment;
};

// The lines the program prints before it waits, and what each stands for.
constexpr PromptText kPrompts[] = {
    {"Do you have a soundcard?", Moment::SoundQuestion},
    {"Enter name, player", Moment::Name},
    {"Enter field:", Moment::Cell},
    {"Which room do you choose", Moment::Room},
    {"Enter size of victim:", Moment::Size},
    {"Selection:", Moment::Pieces},
    {"C) 3 pieces", Moment::Pieces},
    {"Place bullet where,", Moment::Bullet},
    {"Spin bar:", Moment::Spin},
};

struct PictureWords {
  // In lower case and without the extension, as PictureOf returns it; a name spelled otherwise
  // would never match, and the picture would get the generic phrase.
  std::string_view name;
  std::string_view words;
};

// Our own pictures, in a few words each.
constexpr PictureWords kPictures[] = {
    {"vostrel", "Picture: a raven on a bare branch across the full moon, two bats flying off. Vostrel presents."},
    {"gmwk",
     "Picture: Gloamwick, four games for two at one keyboard. Under the moon, four gravestones on a hill in "
     "the fog, one for each game."},
    {"menu",
     "Picture: the menu. C, Vevad Ere Dez: three in a row in the crypt. G, Zaroz Avova: find the secret "
     "room. L, Ziz Uvez Eviz: take the last piece. R, Russian Roulette: six chambers, one bullet. H, help. "
     "Q, quit."},
    {"help1",
     "Picture: how to play, page 1 of 3. Two players at one keyboard; the top line names whose turn it is; "
     "small letters only. Vevad Ere Dez: type a field, its letter the column a to c, its digit the row 1 to "
     "3; three discs in a row win; q leaves."},
    {"help2",
     "Picture: how to play, page 2 of 3. Zaroz Avova: the secret room is one of 1 to 100; after a wrong "
     "guess you learn whether it is smaller or bigger; room 0 leaves. Ziz Uvez Eviz: type the size of the "
     "victim, then press a, b or c to cut 1, 2 or 3 pieces; whoever takes the last piece wins; Esc leaves."},
    {"help3",
     "Picture: how to play, page 3 of 3. Russian Roulette: at every turn the other player hides the bullet "
     "in a chamber, 1 to 6; the player on turn stops the spin with the space bar; on the bullet, that "
     "player is dead. Esc leaves."},
    {"crypt",
     "Picture: Vevad Ere Dez. A stone crypt lit by candles, skulls in a niche, a spider on its thread; the "
     "board of three by three fields, columns A to C, rows 1 to 3."},
    {"guess", "Picture: Zaroz Avova. A corridor of closed doors under the moon; behind one of them is the room."},
    {"limb",
     "Picture: Ziz Uvez Eviz. A butcher's cellar, hams on a rail, a cleaver stuck in the block beside the "
     "victim's leg, the pieces already cut lying by it."},
    {"roulette",
     "Picture: Russian Roulette. A revolver on a felt table under a lamp, its cylinder open with one chamber "
     "loaded."},
};

// What to do at a moment, or nothing.
std::string_view WaitWords(Moment moment) {
  switch (moment) {
    case Moment::SoundQuestion: return "Press Y for sound, or N for none.";
    case Moment::Menu: return "Press C, G, L or R for a game, H for help, Q to quit.";
    case Moment::AnyKey: return "Press a key.";
    case Moment::HelpPage: return "Press a key to turn the page.";
    case Moment::Name: return "Type a name and press Enter.";
    case Moment::Cell: return "Type a cell, a1 to c3, and press Enter; q leaves.";
    case Moment::Room: return "Type a room, 1 to 100, and press Enter; 0 leaves.";
    case Moment::Size: return "Type the size of the victim and press Enter.";
    case Moment::Pieces: return "Press A, B or C to cut 1, 2 or 3 pieces; Esc leaves.";
    case Moment::Bullet: return "Type the bullet's chamber, 1 to 6, and press Enter.";
    case Moment::Spin: return "Press Space to stop the spin; Esc leaves.";
    case Moment::Line: return "Type and press Enter.";
    case Moment::None:
    case Moment::Sound:
    case Moment::Poll: break;
  }
  // Say drops an empty phrase, so these moments pass in silence while the moment callback still
  // hears of them.
  return {};
}

// A NUL counts as a blank throughout. "Player:" followed directly by "Ann" becomes "Player: Ann",
// and "room   7" becomes "room 7".
std::string Trimmed(std::string_view text) {
  size_t start = 0, end = text.size();
  while (start < end && (text[start] == ' ' || text[start] == '\0')) ++start;
  while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\0')) --end;
  std::string out;
  // Runs of blanks inside a line (a number printed with its padding) read as one.
  // Two prints that meet ("Current Player:" and a name) read as two words.
  for (size_t i = start; i < end; ++i) {
    const char c = text[i] == '\0' ? ' ' : text[i];
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    if (std::isalnum(static_cast<unsigned char>(c)) && !out.empty() && (out.back() == ':' || out.back() == ',')) {
      out.push_back(' ');
    }
    out.push_back(c);
  }
  return out;
}

// Only `text` is lowered, so `end` must be given in lower case.
bool EndsWithNoCase(std::string_view text, std::string_view end) {
  // Without this test the iterator below would start before the beginning of a short text.
  if (text.size() < end.size()) return false;
  return std::equal(end.begin(), end.end(), text.end() - static_cast<std::ptrdiff_t>(end.size()),
                    [](char want, char got) { return std::tolower(static_cast<unsigned char>(got)) == want; });
}

// "MENU.GF1" -> "menu"; "" for a file that is no band of a picture.
std::string PictureOf(std::string_view file) {
  const size_t slash = file.find_last_of("/\\");
  if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
  const size_t dot = file.rfind('.');
  // The extension must be ".gf" and exactly one more character. In "MENU.GF1" the dot is at 4 of 8
  // characters, which leaves 4; "MENU.GF" leaves 3 and is refused.
  if (dot == std::string_view::npos || file.size() - dot != 4 || !EndsWithNoCase(file.substr(dot, 3), ".gf")) {
    return {};
  }
  std::string name(file.substr(0, dot));
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace

std::string_view MomentName(Moment moment) {
  switch (moment) {
    case Moment::None: return "none";
    case Moment::SoundQuestion: return "question";
    case Moment::Menu: return "menu";
    case Moment::AnyKey: return "anykey";
    case Moment::HelpPage: return "help";
    case Moment::Name: return "name";
    case Moment::Cell: return "cell";
    case Moment::Room: return "room";
    case Moment::Size: return "size";
    case Moment::Pieces: return "pieces";
    case Moment::Bullet: return "bullet";
    case Moment::Spin: return "spin";
    case Moment::Sound: return "sound";
    case Moment::Line: return "line";
    case Moment::Poll: return "poll";
  }
  return "none";
}

Narrator::Narrator(std::function<void(const std::string&)> say, std::function<void(Moment)> moment)
    : say_(std::move(say)), momentHeard_(std::move(moment)) {}

// Either callback may be empty; this one is tested here, the other in AtInputPoint.
void Narrator::Say(const std::string& utf8) {
  if (say_ && !utf8.empty()) say_(utf8);
}

void Narrator::Printed(int row, int col, std::string_view cp437) {
  sounding_ = false;
  if (row != row_) Flush();
  // Flush uses the row as an index into the run arrays, so a row outside 1 to 30 must not reach
  // row_. The row pending before it has been said by now.
  if (row < 1 || row > kRows) return;
  // An empty line_ means nothing is pending. Starting from blanks means that a phrase holds what
  // was printed since the last flush, not what the screen row showed earlier.
  if (line_.empty()) line_.assign(kCols, ' ');
  row_ = row;
  for (size_t i = 0; i < cp437.size(); ++i) {
    // Columns count from 1. Three characters at column 79 land at 78, 79 and 80; the last is past
    // the edge and is dropped, not wrapped.
    const long at = static_cast<long>(col) - 1 + static_cast<long>(i);
    if (at >= 0 && at < kCols) line_[static_cast<size_t>(at)] = cp437[i];
  }
}

void Narrator::Flush() {
  if (line_.empty()) return;
  // Kept because row_ is reset before the run arrays need it.
  const int row = row_;
  const std::string text = Trimmed(line_);
  line_.clear();
  row_ = 0;
  // The line entry's own question mark: the phrase of what it waits for says more.
  if (text.empty() || text == "?") return;
  // A row without a prompt leaves prompt_ alone, so text printed after a prompt doesn't hide what
  // is waited for.
  for (const PromptText& prompt : kPrompts) {
    if (text.find(prompt.text) != std::string::npos) {
      prompt_ = prompt.moment;
      break;
    }
  }
  if (polling_) {
    // The same row again in a run of polls: said once, and its last state at the end.
    lastInRun_[static_cast<size_t>(row)] = text;
    if (!saidInRun_[static_cast<size_t>(row)].empty()) return;
    saidInRun_[static_cast<size_t>(row)] = text;
  }
  Say(Cp437ToUtf8(text));
}

void Narrator::ForgetPrompt() {
  // Flushing comes first: the pending row may itself set prompt_, which would otherwise outlive
  // the clear.
  Flush();
  prompt_ = Moment::None;
  sounding_ = false;
}

void Narrator::Cleared() { ForgetPrompt(); }

void Narrator::ScreenSwitched(ScreenMode /*mode*/) {
  ForgetPrompt();
  // With the name forgotten, the same picture loaded after a switch is described again; a plain
  // clear keeps it.
  picture_.clear();
}

void Narrator::Loaded(std::string_view cp437File) {
  Flush();
  sounding_ = false;
  const std::string picture = PictureOf(cp437File);
  // The menu loads its picture again on every pass: only a new one is told.
  if (picture.empty() || picture == picture_) return;
  picture_ = picture;
  // MomentAt looks at the prompt before the picture, so a prompt left from a game would mask the
  // menu.
  prompt_ = Moment::None;
  for (const PictureWords& known : kPictures) {
    if (known.name == picture) {
      Say(std::string(known.words));
      return;
    }
  }
  Say("Picture: " + Cp437ToUtf8(picture) + ".");
}

void Narrator::Opened(std::string_view cp437File) {
  if (EndsWithNoCase(cp437File, ".dat")) sounding_ = true;
}

void Narrator::LineEntered(std::string_view cp437) {
  Flush();
  // Makes the next input point repeat its hint, even when it is the same moment, as with two cells
  // entered in a row.
  announced_ = false;
  const std::string text = Trimmed(cp437);
  Say(text.empty() ? std::string("Entered nothing.") : "Entered " + Cp437ToUtf8(text) + ".");
}

Moment Narrator::MomentAt(InputKind kind) const {
  switch (kind) {
    case InputKind::Wait: return picture_.rfind("help", 0) == 0 ? Moment::HelpPage : Moment::AnyKey;
    case InputKind::Line:
      switch (prompt_) {
        case Moment::Name:
        case Moment::Cell:
        case Moment::Room:
        case Moment::Size:
        case Moment::Bullet: return prompt_;
        default: return Moment::Line;
      }
    case InputKind::Poll:
      // The order is a ranking: an open sound outranks a prompt, and a prompt outranks the menu
      // picture. A prompt that belongs to a line entry, such as Name, is passed over here.
      if (sounding_) return Moment::Sound;
      if (prompt_ == Moment::SoundQuestion || prompt_ == Moment::Pieces || prompt_ == Moment::Spin) return prompt_;
      if (picture_ == "menu") return Moment::Menu;
      return Moment::Poll;
  }
  return Moment::None;
}

void Narrator::AtInputPoint(InputKind kind) {
  if (kind != InputKind::Poll) {
    sounding_ = false;
    EndRun();
  } else if (!polling_) {
    // Set before the Flush below, so that the row pending at the first poll counts as part of the
    // run and isn't said again when it is reprinted.
    polling_ = true;
    saidInRun_.fill({});
    lastInRun_.fill({});
  }
  // Has to precede MomentAt, since the pending row is often the very prompt that decides the
  // moment.
  Flush();
  const Moment moment = MomentAt(kind);
  if (moment != moment_) {
    moment_ = moment;
    announced_ = false;
    if (momentHeard_) momentHeard_(moment);
  }
  if (!announced_) {
    announced_ = true;
    Say(std::string(WaitWords(moment)));
  }
}

void Narrator::EndRun() {
  // Runs while polling_ is still set, so the final print is recorded as its row's last state
  // before the comparison below.
  Flush();
  if (!polling_) return;
  polling_ = false;
  // What a row printed over and over showed last, when the run stopped.
  for (size_t row = 1; row < lastInRun_.size(); ++row) {
    // If a row showed 1, 2, 3 and then 4, the 1 was said at once and the 4 is said here; 2 and 3
    // are never said. A row that ends as it began adds nothing.
    if (!lastInRun_[row].empty() && lastInRun_[row] != saidInRun_[row]) Say(Cp437ToUtf8(lastInRun_[row]));
  }
}

void Narrator::Took(InputKind kind) {
  EndRun();
  // A line entry resets this in LineEntered instead.
  if (kind == InputKind::Poll || kind == InputKind::Wait) announced_ = false;
}

}  // namespace gloam
