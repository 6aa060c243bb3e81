/*
 * Keeps pressed keys in arrival order; the listener hears of a key after the buffer has taken or
 * lost it.
 */
#include "machine/keyboard.h"

namespace gloam {

std::string Key::Text() const {
  if (code != 0) return std::string(1, static_cast<char>(code));
  // Built from a list because a C string would end at the zero.
  return std::string{'\0', static_cast<char>(scan)};
}

bool Keyboard::KeyDown(std::optional<Key> key) {
  ++keyDowns_;
  bool lost = key && buffer_.size() >= kCapacity;
  if (key && !lost) buffer_.push_back(*key);
  if (listener_) listener_(key, lost);
  return !lost;
}

std::optional<Key> Keyboard::Take() {
  if (buffer_.empty()) return std::nullopt;
  Key key = buffer_.front();
  buffer_.pop_front();
  return key;
}

}  // namespace gloam
