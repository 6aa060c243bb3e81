/*
 * Keeps what is known of a shared game room (its code, our role, the seats, the link, recent
 * notices) and lays it out as boxes and text to be drawn over the picture. Events such as Seat,
 * Link and RoundTrip change that state and may add a notice; KeyDown lets the host choose a seat
 * and give orders. Pieces builds the drawing, and NextChange tells how soon time alone will alter
 * it. One mutex guards it all: Say, Prune, Choosable and Choose expect it held and must not lock
 * it again.
 */
#include "backends/desktop/room_panel.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "backends/realtime/key_meaning.h"
#include "machine/screen.h"

namespace gloam::desktop {

namespace {

using Self = RoomBoard::Self;
using Sitter = RoomBoard::Sitter;

// Colours are 0xAARRGGBB. The backdrop's alpha 0xE8 is 232 of 255, about 91%; as the opaque edge
// box lies under the whole panel, the other 9% is the edge's colour and the game does not show
// through. The notices have no such box beneath them, so at 0xE0 some 12% of what they cover stays
// visible.
constexpr uint32_t kBackdrop = 0xE8000010;
constexpr uint32_t kEdge = 0xFF5060A0;
constexpr uint32_t kCodeColour = 0xFFFFE060;
constexpr uint32_t kTextColour = 0xFFF0F0F0;
constexpr uint32_t kQuietColour = 0xFFA8B0C8;
constexpr uint32_t kGoodColour = 0xFF80E080;
constexpr uint32_t kBadColour = 0xFFFF8070;
constexpr uint32_t kChosenBar = 0xFF304080;
constexpr uint32_t kNoticeBackdrop = 0xE0101018;

constexpr int kGlyphWidth = Screen::kCellWidth;
constexpr int kGlyphHeight = Screen::kCellHeight;
// The panel's box in the 640 x 480 picture, and the room inside it.
constexpr int kBoxX = 32, kBoxY = 24, kBoxWidth = Screen::kWidth - 2 * kBoxX;
// Shown by itself, the panel ends above the tenth row of the text screen (at 184).
constexpr int kGlanceY = 4, kGlanceInner = 10;
constexpr int kInner = 16;
constexpr int kLine = kGlyphHeight + 4;
// Seats listed at once: a window onto the list around the one chosen. With a list
// this long, the note of more seats below it and the notices at their most, the
// notices at the foot of the picture leave the open panel's last line in sight.
constexpr int kSeatsListed = 4;

double SecondsBetween(RoomPanel::Clock::time_point from, RoomPanel::Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// The cast cuts the time to the clock's own ticks, which lets lifetimes be given as plain seconds.
RoomPanel::Clock::time_point After(RoomPanel::Clock::time_point from, double seconds) {
  return from + std::chrono::duration_cast<RoomPanel::Clock::duration>(std::chrono::duration<double>(seconds));
}

// The size of 0 is what makes PaintOverlay fill a rectangle instead of drawing text.
OverlayPiece Box(int x, int y, int w, int h, uint32_t argb) { return OverlayPiece{x, y, w, h, 0, argb, {}}; }

// The width counts one glyph a byte, as PaintOverlay draws it. For text PaintOverlay uses neither
// width nor height; they serve the layout here, as where Pieces moves down by the height of the
// last piece.
OverlayPiece Text(int x, int y, int size, uint32_t argb, std::string text) {
  const int w = static_cast<int>(text.size()) * kGlyphWidth * size;
  return OverlayPiece{x, y, w, kGlyphHeight * size, size, argb, std::move(text)};
}

// Text centred in the box, as large as `size` or as it fits.
OverlayPiece Centred(int y, int size, uint32_t argb, std::string text) {
  // The room is 576 - 2 * 16 = 544 pixels. A text of 40 characters needs 640 at size 2, so it
  // drops to size 1 and takes 320. One too long even at size 1 starts at the left margin and runs
  // on past the right one.
  const int room = kBoxWidth - 2 * kInner;
  while (size > 1 && static_cast<int>(text.size()) * kGlyphWidth * size > room) --size;
  const int w = static_cast<int>(text.size()) * kGlyphWidth * size;
  return Text(kBoxX + std::max(kInner, (kBoxWidth - w) / 2), y, size, argb, std::move(text));
}

const char* SelfWords(Self self) {
  switch (self) {
    case Self::Host: return "You host the room.";
    case Self::Guest: return "You are the second player.";
    case Self::Watcher: return "You are watching.";
  }
  return "";
}

}  // namespace

// Until the first call KeyDown takes no key and Pieces returns nothing. Only that call starts the
// glance; a later one replaces the code, the join text and the role without bringing the panel up
// again.
void RoomPanel::Room(const std::string& code, const std::string& joinWith, Self self) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++revision_;
  const bool first = !active_;
  active_ = true;
  code_ = code;
  joinWith_ = joinWith;
  self_ = self;
  if (first) glanceUntil_ = After(now_(), kGlanceSeconds);
}

void RoomPanel::Role(Self self) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Raised even when the call then changes nothing: one change too many may be counted, but none
  // made here is missed.
  ++revision_;
  if (self == self_) return;
  self_ = self;
  Say(self == Self::Guest ? "The host made you the second player." : "The host made you a watcher.");
}

std::string RoomPanel::Sitting(Sitter sitter) {
  switch (sitter) {
    case Sitter::Guest: return "the second player";
    case Sitter::Watcher: return "watching";
    case Sitter::Gone: return "gone";
  }
  return "";
}

// Tells what happened by comparing the report with the list. For seat 3, Guest gives "came in",
// then Gone gives "went", then Watcher gives "is back" if the seat is still listed, and Guest once
// more gives "is the second player now". The same report twice is silent the second time.
void RoomPanel::Seat(uint32_t seat, Sitter sitter) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++revision_;
  const std::string name = "Seat " + std::to_string(seat);
  auto known = seats_.find(seat);
  if (sitter == Sitter::Gone) {
    // The mark KeyDown leaves for K tells a departure the host ordered from any other. The erase
    // both tests and clears it, so one order accounts for one departure.
    if (sentAway_.erase(seat) > 0) {
      // Its seat is no one's to come back to: off the list.
      if (known != seats_.end()) seats_.erase(known);
      Say(name + " was sent away.");
      return;
    }
    // A repeated Gone must not set goneAt again, or it would put off the moment Prune drops the
    // seat.
    if (known == seats_.end() || known->second.sitter == Sitter::Gone) return;
    known->second.sitter = Sitter::Gone;
    known->second.goneAt = now_();
    Say(name + " went (left or dropped).");
    return;
  }
  if (known == seats_.end()) {
    // Someone new in the seat: an order to send its last holder away that never
    // took (the relay had let the seat go) is not this one's.
    sentAway_.erase(seat);
    seats_[seat].sitter = sitter;
    Say(name + " came in: " + Sitting(sitter) + ".");
  } else if (known->second.sitter == Sitter::Gone) {
    known->second.sitter = sitter;
    Say(name + " is back: " + Sitting(sitter) + ".");
  } else if (known->second.sitter != sitter) {
    known->second.sitter = sitter;
    Say(name + " is " + Sitting(sitter) + " now.");
  }
  // 0 means that no seat is chosen, so the first to come in becomes the choice without a key
  // pressed.
  if (chosen_ == 0) chosen_ = seat;
}

void RoomPanel::Link(bool up) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++revision_;
  if (up == linkUp_) return;
  linkUp_ = up;
  // A round trip from before the drop says nothing of the connection now.
  roundTrip_.reset();
  Say(up ? "Back at the relay." : "The connection dropped: trying to get back.");
}

void RoomPanel::HostState(bool back) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++revision_;
  if (back == hostHere_) return;
  hostHere_ = back;
  // The state line then shows no round trip until RoundTrip brings a new one.
  roundTrip_.reset();
  Say(back ? "The host is back." : "The host is gone: waiting for it to come back.");
}

void RoomPanel::RoundTrip(int milliseconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++revision_;
  roundTrip_ = milliseconds;
  roundTripAt_ = now_();
}

void RoomPanel::Notice(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++revision_;
  Say(text);
}

void RoomPanel::OnOrder(std::function<void(bool promote, uint32_t seat)> order) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++revision_;
  order_ = std::move(order);
}

// Called with mutex_ held and revision_ already raised, as this does not raise it. Each notice
// gets the same lifetime, so the front one runs out first; Prune and NextChange rely on that.
void RoomPanel::Say(const std::string& text) {
  notices_.push_back(Shown{text, After(now_(), kNoticeSeconds)});
  while (notices_.size() > kNoticesShown) notices_.pop_front();
}

// Called with mutex_ held. It raises revision_ for what it drops, so that time running out counts
// as a change just as an event does.
void RoomPanel::Prune(Clock::time_point now) {
  while (!notices_.empty() && notices_.front().until <= now) {
    notices_.pop_front();
    ++revision_;
  }
  for (auto it = seats_.begin(); it != seats_.end();) {
    const bool stale =
        it->second.sitter == Sitter::Gone && SecondsBetween(it->second.goneAt, now) >= kGoneListedSeconds;
    if (stale) {
      ++revision_;
      // Left behind, the mark would make a late Gone for this seat read as if it had just been
      // sent away.
      sentAway_.erase(it->first);
    }
    it = stale ? seats_.erase(it) : std::next(it);
  }
  // This also mends the choice after Seat has taken a sent-away seat off the list: from here on
  // chosen_ is 0 or a listed seat.
  if (chosen_ != 0 && !seats_.count(chosen_)) chosen_ = seats_.empty() ? 0 : seats_.begin()->first;
}

// Gone seats are included until Prune drops them. Pieces draws its list from this same order, so
// Up and Down move as the eye expects.
std::vector<uint32_t> RoomPanel::Choosable() const {
  std::vector<uint32_t> seats;
  for (const auto& [seat, shown] : seats_) seats.push_back(seat);
  return seats;
}

// Stops at the ends rather than going round: with three seats and the last chosen, a step of 1
// gives index 3, held to 2.
void RoomPanel::Choose(int step) {
  std::vector<uint32_t> seats = Choosable();
  if (seats.empty()) return;
  auto at = std::find(seats.begin(), seats.end(), chosen_);
  if (at == seats.end()) {
    chosen_ = seats.front();
    return;
  }
  const long index = std::clamp<long>((at - seats.begin()) + step, 0, static_cast<long>(seats.size()) - 1);
  chosen_ = seats[static_cast<size_t>(index)];
}

// The answer says whose key it was: No leaves it to others, Key means the panel used it, and Copy
// asks the caller to copy the text from Copied, the outcome of which CopyDone announces.
RoomPanel::Took RoomPanel::KeyDown(int scancode, unsigned mods, bool repeat) {
  std::function<void(bool, uint32_t)> order;
  bool promote = false;
  uint32_t seat = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!active_) return Took::No;
    ++revision_;
    // Alt+Enter, F11, F12 and Ctrl+F5 stay the window's, open or not.
    const bool windowKey = scancode == SDL_SCANCODE_F11 || scancode == SDL_SCANCODE_F12 ||
                           (scancode == SDL_SCANCODE_F5 && (mods & kModCtrl)) ||
                           ((scancode == SDL_SCANCODE_RETURN || scancode == SDL_SCANCODE_KP_ENTER) && (mods & kModAlt));
    if (windowKey) return Took::No;
    // A held key does again only what moves through the seats; the panel takes it all
    // the same.
    const bool moves = scancode == SDL_SCANCODE_UP || scancode == SDL_SCANCODE_DOWN ||
                       scancode == SDL_SCANCODE_KP_8 || scancode == SDL_SCANCODE_KP_2;
    if (repeat && !moves) {
      // A held F2 or F3 is used up even with the panel closed, so that it neither toggles the
      // panel over and over nor goes on to the game.
      return scancode == SDL_SCANCODE_F2 || scancode == SDL_SCANCODE_F3 || open_ ? Took::Key : Took::No;
    }
    if (scancode == SDL_SCANCODE_F3) return Took::Copy;
    if (scancode == SDL_SCANCODE_F2) {
      open_ = !open_;
      // Ends the glance for good; otherwise closing the panel within the glance's time would bring
      // the small one up.
      glanceUntil_ = {};
      Prune(now_());
      if (open_ && chosen_ == 0 && !seats_.empty()) chosen_ = seats_.begin()->first;
      return Took::Key;
    }
    if (!open_) return Took::No;
    // Must come before the switch: seats_[chosen_] below would add an entry for a seat no longer
    // listed.
    Prune(now_());
    const bool host = self_ == Self::Host;
    switch (scancode) {
      case SDL_SCANCODE_ESCAPE: open_ = false; break;
      case SDL_SCANCODE_UP:
      case SDL_SCANCODE_KP_8:
        if (host) Choose(-1);
        break;
      case SDL_SCANCODE_DOWN:
      case SDL_SCANCODE_KP_2:
        if (host) Choose(1);
        break;
      case SDL_SCANCODE_P:
      case SDL_SCANCODE_K:
        // P needs someone present who is not the second player yet, while K goes through for a
        // gone seat too. With no handler set by OnOrder, no order is given or announced.
        if (host && chosen_ != 0) {
          const SeatShown& shown = seats_[chosen_];
          promote = scancode == SDL_SCANCODE_P;
          const std::string name = "Seat " + std::to_string(chosen_);
          if (shown.sitter == Sitter::Gone && promote) {
            Say(name + " is gone: nobody there to make the player.");
          } else if (shown.sitter == Sitter::Guest && promote) {
            Say(name + " is the second player already.");
          } else if (order_) {
            order = order_;
            seat = chosen_;
            // Marked before the order is called: the Gone it leads to may come from within that
            // call or from another thread, and Seat must find the mark by then.
            if (!promote) sentAway_.insert(seat);
            Say(promote ? "Making seat " + std::to_string(seat) + " the second player..."
                        : "Sending seat " + std::to_string(seat) + " away...");
          }
        }
        break;
      default:
        // The scancodes of 1 to 9 follow one another, so the distance from the 1 key plus one is
        // the seat's number. Seats from 10 up are reached with Up and Down.
        if (host && scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_9) {
          const uint32_t number = static_cast<uint32_t>(scancode - SDL_SCANCODE_1 + 1);
          if (seats_.count(number)) chosen_ = number;
        }
        break;
    }
  }
  // Called on a copy and with the mutex released: a handler that calls back into the panel, say
  // with Notice, would otherwise wait for a lock its own thread holds.
  if (order) order(promote, seat);
  return Took::Key;
}

std::string RoomPanel::Copied() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return joinWith_;
}

void RoomPanel::CopyDone(bool ok, const std::string& why) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++revision_;
  Say(ok ? "Copied " + joinWith_ + "." : "Not copied: " + why);
}

bool RoomPanel::Open() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_;
}

std::vector<OverlayPiece> RoomPanel::Pieces(uint64_t& revision) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<OverlayPiece> pieces;
  const Clock::time_point now = now_();
  Prune(now);
  // Read after Prune, which may raise it, so that the number belongs to the pieces returned.
  revision = revision_;
  if (!active_) return pieces;
  const bool glance = !open_ && now < glanceUntil_;
  if (open_ || glance) {
    const bool host = self_ == Self::Host;
    // Laid out first but added last: the boxes need the height the lines add up to, yet must stand
    // before them in the list, as PaintOverlay draws in list order.
    std::vector<OverlayPiece> inside;
    // Shown by itself, the panel keeps to the code and how to come in, at the top:
    // the middle rows of the screen, where the game asks its first question, stay
    // in sight.
    const int top = open_ ? kBoxY : kGlanceY;
    const int pad = open_ ? kInner : kGlanceInner;
    int y = top + pad;
    inside.push_back(Centred(y, 1, kQuietColour, std::string(SelfWords(self_)) + " The others join with:"));
    y += kLine + (open_ ? 6 : 2);
    inside.push_back(Centred(y, 4, kCodeColour, code_));
    y += 4 * kGlyphHeight + (open_ ? 10 : 6);
    inside.push_back(Centred(y, 2, kTextColour, joinWith_));
    // Centred may have had to shrink the text, so the step is its real height: 32 at size 2, 16 at
    // size 1.
    y += inside.back().h + (open_ ? 6 : 4);
    if (open_) {
      inside.push_back(Centred(y, 1, kQuietColour, "(--join plays when the seat is free, --watch watches)"));
      y += kLine + 8;
      // With the link down and the host gone, only the link is named.
      std::string state = !linkUp_    ? "The connection is down: trying to get back"
                          : !hostHere_ ? "The host is gone: waiting for it to come back"
                                       : "Connected";
      if (roundTrip_) {
        state += ", round trip " + std::to_string(*roundTrip_) + " ms";
        const double age = SecondsBetween(roundTripAt_, now);
        // The age is cut to whole seconds: 12.7 reads as 12, and NextChange then asks for a new
        // drawing at 13.
        if (age >= kRoundTripAgedSeconds) state += " (" + std::to_string(static_cast<int>(age)) + " s ago)";
      }
      inside.push_back(Text(kBoxX + kInner, y, 1, linkUp_ && hostHere_ ? kGoodColour : kBadColour, state));
      y += kLine;
    }
    if (host && open_) {
      y += 4;
      if (seats_.empty()) {
        inside.push_back(Text(kBoxX + kInner, y, 1, kQuietColour, "Nobody has come in yet."));
        y += kLine;
      } else {
        // A window onto the list, the chosen seat in it.
        std::vector<uint32_t> seats = Choosable();
        long at = std::find(seats.begin(), seats.end(), chosen_) - seats.begin();
        if (at >= static_cast<long>(seats.size())) at = 0;
        // With seven seats and index 5 chosen, 5 - 2 = 3 is also the furthest start (7 - 4), so 3
        // to 6 are listed. Near the top the start is held at 0.
        const long first = std::clamp<long>(at - kSeatsListed / 2, 0,
                                            std::max<long>(0, static_cast<long>(seats.size()) - kSeatsListed));
        const long last = std::min<long>(static_cast<long>(seats.size()), first + kSeatsListed);
        for (long i = first; i < last; ++i) {
          const uint32_t seat = seats[static_cast<size_t>(i)];
          const SeatShown& shown = seats_.at(seat);
          const bool chosen = open_ && seat == chosen_;
          // Added before the line's text so that it lies under it; starting 2 pixels higher, the
          // 20-pixel bar has the 16-pixel glyphs in its middle.
          if (chosen) inside.push_back(Box(kBoxX + kInner - 4, y - 2, kBoxWidth - 2 * kInner + 8, kLine, kChosenBar));
          std::string line = std::string(chosen ? "> " : "  ") + "seat " + std::to_string(seat);
          // Padding to 12 characters lines up what follows for seat numbers of up to three digits;
          // longer ones still get two spaces.
          line.resize(std::max<size_t>(line.size() + 2, 12), ' ');
          line += Sitting(shown.sitter);
          inside.push_back(Text(kBoxX + kInner, y, 1, shown.sitter == Sitter::Gone ? kQuietColour : kTextColour, line));
          y += kLine;
        }
        if (seats.size() > static_cast<size_t>(kSeatsListed)) {
          inside.push_back(Text(kBoxX + kInner, y, 1, kQuietColour,
                                "  (" + std::to_string(seats.size()) + " seats: Up and Down go through them)"));
          y += kLine;
        }
      }
    }
    if (open_) {
      y += 6;
      if (host) {
        inside.push_back(
            Text(kBoxX + kInner, y, 1, kCodeColour, "Up/Down or 1-9: choose a seat  P: make it the player"));
        y += kLine;
        inside.push_back(
            Text(kBoxX + kInner, y, 1, kCodeColour, "K: send it away  F3: copy  F2 or Esc: back to the game"));
      } else {
        inside.push_back(Text(kBoxX + kInner, y, 1, kCodeColour, "F3: copy  F2 or Esc: back to the game"));
      }
      y += kLine;
      inside.push_back(Text(kBoxX + kInner, y, 1, kQuietColour, "While this panel is open, no key reaches the game."));
    } else {
      inside.push_back(
          Text(kBoxX + kInner, y, 1, kCodeColour, host ? "F2: the room panel (seats, orders)  F3: copy the code"
                                                       : "F2: the room panel  F3: copy the code"));
    }
    y += kLine;
    // The 4 taken off is the gap kLine left under the last line. In a glance with the join text at
    // size 2, y ends at 162, the height is 162 + 10 - 4 - 4 = 164, and the edge ends at 170, clear
    // of the row at 184.
    const int height = y + pad - 4 - top;
    pieces.push_back(Box(kBoxX - 2, top - 2, kBoxWidth + 4, height + 4, kEdge));
    pieces.push_back(Box(kBoxX, top, kBoxWidth, height, kBackdrop));
    pieces.insert(pieces.end(), inside.begin(), inside.end());
  }
  if (!notices_.empty()) {
    // The notices at the foot of the picture, the newest last.
    const int height = static_cast<int>(notices_.size()) * kLine + 8;
    // Two notices make a box of 2 * 20 + 8 = 48 pixels, starting at 424 and leaving 8 free below.
    // It comes after the panel in the list and so lies over it where they meet.
    int y = Screen::kHeight - 8 - height;
    pieces.push_back(Box(kBoxX, y, kBoxWidth, height, kNoticeBackdrop));
    y += 4;
    for (const Shown& notice : notices_) {
      // 544 / 8 = 68 characters; the rest of a longer notice is cut off.
      const size_t fits = (kBoxWidth - 2 * kInner) / kGlyphWidth;
      pieces.push_back(Text(kBoxX + kInner, y + 2, 1, kCodeColour, notice.text.substr(0, fits)));
      y += kLine;
    }
  }
  return pieces;
}

// Seconds until the drawing changes with no event or key, infinity when it will not. Nothing is
// pruned here, so a notice or seat already run out gives 0 until Pieces or KeyDown clears it.
double RoomPanel::NextChange() const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Clock::time_point now = now_();
  Clock::time_point next = Clock::time_point::max();
  if (!open_ && now < glanceUntil_) next = glanceUntil_;
  if (!notices_.empty()) next = std::min(next, notices_.front().until);
  for (const auto& [seat, shown] : seats_)
    if (shown.sitter == Sitter::Gone) next = std::min(next, After(shown.goneAt, kGoneListedSeconds));
  // An open panel's round trip grows old, and then counts its age in whole seconds:
  // it changes as the next second of its age turns over, whenever this is asked.
  if (open_ && roundTrip_) {
    const double age = SecondsBetween(roundTripAt_, now);
    next = std::min(next, After(roundTripAt_, age < kRoundTripAgedSeconds ? kRoundTripAgedSeconds
                                                                         : std::floor(age) + 1));
  }
  if (next == Clock::time_point::max()) return std::numeric_limits<double>::infinity();
  return std::max(0.0, SecondsBetween(now, next));
}

}  // namespace gloam::desktop
