/*
 * Turns physical key numbers into PC key codes and keeps typed characters in the order their keys
 * went down. MeanKeyDown classifies a key from its number and modifiers alone, and
 * KeyPairer::KeyDown turns that verdict into a slot in a queue. Text fills slots that wait for a
 * character, EndOfEvents gives up on those still waiting, and Take removes finished slots from the
 * front. For each batch of events the calls therefore run KeyDown and Text as they arrive, then
 * EndOfEvents, then Take.
 */
#include "backends/desktop/key_map.h"

#include <SDL.h>

#include "machine/cp437.h"
#include "machine/scan_codes.h"

namespace gloam::desktop {

namespace {

KeyMeaning Typed(uint8_t code, uint8_t scan = 0) {
  return {KeyMeaning::Typed, Key{code, scan}};
}
// Code 0 marks a key that has no character; the scan code alone tells which it is.
KeyMeaning Extended(uint8_t scan) { return Typed(0, scan); }

// The keypad with Num Lock off is a second set of cursor keys.
std::optional<KeyMeaning> KeypadCursor(int scancode) {
  switch (scancode) {
    case SDL_SCANCODE_KP_7: return Extended(kScanHome);
    case SDL_SCANCODE_KP_8: return Extended(kScanUp);
    case SDL_SCANCODE_KP_9: return Extended(kScanPgUp);
    case SDL_SCANCODE_KP_4: return Extended(kScanLeft);
    case SDL_SCANCODE_KP_5: return KeyMeaning{KeyMeaning::Silent, std::nullopt};
    case SDL_SCANCODE_KP_6: return Extended(kScanRight);
    case SDL_SCANCODE_KP_1: return Extended(kScanEnd);
    case SDL_SCANCODE_KP_2: return Extended(kScanDown);
    case SDL_SCANCODE_KP_3: return Extended(kScanPgDn);
    case SDL_SCANCODE_KP_0: return Extended(kScanIns);
    case SDL_SCANCODE_KP_PERIOD: return Extended(kScanDel);
    // No cursor meaning: MeanKeyDown goes on to its own table, which is how keypad Enter still
    // types Enter with Num Lock off.
    default: return std::nullopt;
  }
}

}  // namespace

// The order of the tests matters: Alt+Enter must be caught before plain Enter, and Ctrl+F5 before
// the F1 to F10 range.
KeyMeaning MeanKeyDown(int scancode, unsigned mods) {
  if (scancode == SDL_SCANCODE_F11) return {KeyMeaning::FullScreen, std::nullopt};
  if ((scancode == SDL_SCANCODE_RETURN || scancode == SDL_SCANCODE_KP_ENTER) && (mods & kModAlt))
    return {KeyMeaning::FullScreen, std::nullopt};
  if (scancode == SDL_SCANCODE_F12 || (scancode == SDL_SCANCODE_F5 && (mods & kModCtrl)))
    return {KeyMeaning::Screenshot, std::nullopt};
  // Both numberings run without gaps here, so the offset carries over: F5 is 4 past F1 and becomes
  // kScanF1 + 4.
  if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F10)
    return Extended(static_cast<uint8_t>(kScanF1 + (scancode - SDL_SCANCODE_F1)));
  // With Num Lock on, the keypad digits fall through to the default below and get their character
  // from the text event.
  if (!(mods & kModNumLock)) {
    if (auto cursor = KeypadCursor(scancode)) return *cursor;
  }
  switch (scancode) {
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_RETURN2:
    case SDL_SCANCODE_KP_ENTER: return Typed(kEnter);
    case SDL_SCANCODE_ESCAPE: return Typed(kEscape);
    case SDL_SCANCODE_BACKSPACE: return Typed(kBackspace);
    case SDL_SCANCODE_TAB: return Typed(kTab);
    case SDL_SCANCODE_UP: return Extended(kScanUp);
    case SDL_SCANCODE_DOWN: return Extended(kScanDown);
    case SDL_SCANCODE_LEFT: return Extended(kScanLeft);
    case SDL_SCANCODE_RIGHT: return Extended(kScanRight);
    case SDL_SCANCODE_HOME: return Extended(kScanHome);
    case SDL_SCANCODE_END: return Extended(kScanEnd);
    case SDL_SCANCODE_PAGEUP: return Extended(kScanPgUp);
    case SDL_SCANCODE_PAGEDOWN: return Extended(kScanPgDn);
    case SDL_SCANCODE_INSERT: return Extended(kScanIns);
    case SDL_SCANCODE_DELETE: return Extended(kScanDel);
    // Keys that go down and type nothing.
    case SDL_SCANCODE_LSHIFT:
    case SDL_SCANCODE_RSHIFT:
    case SDL_SCANCODE_LCTRL:
    case SDL_SCANCODE_RCTRL:
    case SDL_SCANCODE_LALT:
    case SDL_SCANCODE_RALT:
    case SDL_SCANCODE_LGUI:
    case SDL_SCANCODE_RGUI:
    case SDL_SCANCODE_MODE:
    case SDL_SCANCODE_CAPSLOCK:
    case SDL_SCANCODE_NUMLOCKCLEAR:
    case SDL_SCANCODE_SCROLLLOCK:
    case SDL_SCANCODE_PRINTSCREEN:
    case SDL_SCANCODE_PAUSE:
    case SDL_SCANCODE_APPLICATION: return {KeyMeaning::Silent, std::nullopt};
    default: return {KeyMeaning::Text, std::nullopt};
  }
}

int ScancodeFromName(const char* name) {
  SDL_Scancode code = SDL_GetScancodeFromName(name);
  return code == SDL_SCANCODE_UNKNOWN ? -1 : static_cast<int>(code);
}

// A Text key takes its place in the queue before its character is known, so keys pressed after it
// cannot overtake it. A Silent key gets a finished slot with no key, so Take still reports it.
KeyMeaning::Kind KeyPairer::KeyDown(int scancode, unsigned mods) {
  KeyMeaning meaning = MeanKeyDown(scancode, mods);
  switch (meaning.kind) {
    case KeyMeaning::FullScreen:
    case KeyMeaning::Screenshot: break;
    case KeyMeaning::Text: slots_.push_back(Slot{true, std::nullopt}); break;
    case KeyMeaning::Typed:
    case KeyMeaning::Silent: slots_.push_back(Slot{false, meaning.key}); break;
  }
  return meaning.kind;
}

void KeyPairer::Text(std::string_view utf8) {
  for (char32_t ch : DecodeUtf8(utf8)) {
    std::optional<Key> key;
    uint8_t code = 0;
    // Control characters are not text: the keys that make them are mapped by key.
    if (ch >= 0x20 && ch != 0x7F && UnicodeToCp437(ch, code) && code != 0) key = Key{code, 0};
    Slot* open = nullptr;
    for (Slot& slot : slots_) {
      if (slot.waitingForText) {
        open = &slot;
        break;
      }
    }
    // The slot is completed even when `key` is empty; left waiting, it would take the next
    // character and shift all later ones by one key.
    if (open) {
      open->waitingForText = false;
      open->key = key;
    } else {
      slots_.push_back(Slot{false, key});
    }
  }
}

void KeyPairer::EndOfEvents() {
  for (Slot& slot : slots_) slot.waitingForText = false;
}

// Stops at the first slot still waiting, even if later ones are finished. With A then Left down
// and no text yet, nothing comes out; once "a" arrives, both do, A first.
std::vector<std::optional<Key>> KeyPairer::Take() {
  std::vector<std::optional<Key>> ready;
  while (!slots_.empty() && !slots_.front().waitingForText) {
    ready.push_back(slots_.front().key);
    slots_.pop_front();
  }
  return ready;
}

// True also for finished slots that Take has not collected yet.
bool KeyPairer::Waiting() const { return !slots_.empty(); }

}  // namespace gloam::desktop
