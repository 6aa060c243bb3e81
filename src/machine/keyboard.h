// The keyboard: key-down events and the first-in first-out key buffer behind them.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

namespace gloam {

// A key as it enters the buffer: a character code, or code 0 with a scan code for
// keys that have no character (cursor keys, function keys and the like).
struct Key {
  uint8_t code = 0;
  uint8_t scan = 0;
  bool operator==(const Key&) const = default;
  // The text a poll returns for it: one character, or code 0 and the scan code.
  std::string Text() const;
};

// Character codes the program compares against.
inline constexpr uint8_t kEnter = 13;
inline constexpr uint8_t kEscape = 27;
inline constexpr uint8_t kBackspace = 8;
inline constexpr uint8_t kTab = 9;

// The kinds of input point at which the program looks for keys: a keyboard poll, a
// wait for a key, a line entry.
enum class InputKind { Poll, Wait, Line };

class Keyboard {
 public:
  // The PC's buffer held 15 keys; a key typed into a full buffer is lost.
  static constexpr size_t kCapacity = 15;

  // A key went down. Keys without a buffer entry (Shift, Ctrl, Alt) pass nullopt:
  // they count as key-down events but add nothing. Returns false when the key was
  // lost because the buffer was full.
  bool KeyDown(std::optional<Key> key);

  bool Empty() const { return buffer_.empty(); }
  size_t Size() const { return buffer_.size(); }
  std::optional<Key> Take();

  // Counts every key-down event since the start; a wait for a key watches it.
  uint64_t KeyDownCount() const { return keyDowns_; }

  // Told of every key-down as it happens, and whether the full buffer lost its key.
  using Listener = std::function<void(const std::optional<Key>& key, bool lost)>;
  void Listen(Listener listener) { listener_ = std::move(listener); }

 private:
  std::deque<Key> buffer_;
  uint64_t keyDowns_ = 0;
  Listener listener_;
};

}  // namespace gloam
