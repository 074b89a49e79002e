// The input dropped when the automatic lock is due: the person's whole
// gesture, not only its first event.
//
// The first input that comes after the lock time (a key press, a button
// press, a wheel turn, a movement) asks for the lock and is dropped. The
// lock itself runs a moment later, from the event loop; the rest of the
// gesture that input began is dropped too, whether the lock has run by
// then or not:
//   - a key with its modifiers: every key pressed while any key of the
//     gesture is still down, up to the release of its last key (Alt+Y: the
//     Y as well as the Alt; Ctrl+Return: the Return);
//   - a click: the button's press to its release;
//   - a drag: the press, every movement while the button is down, the
//     release.
// Movements and wheel turns while a gesture is held are dropped with it.
// The release of a key or button pressed before the gesture began passes:
// it ends something that began earlier, whose window waits for it.
//
// A release the process never hears (another program took the keyboard
// while a modifier was held) does not hold the gesture for ever: an input
// whose modifier state says that no modifier and no button is down ends a
// gesture that holds only modifiers and buttons. A plain key held down
// repeats its press many times a second: a gesture that holds a plain key
// and has heard nothing for kUnheardReleaseMs lost that key's release, and
// an input whose state says nothing is down ends it too.
//
// A plain decision fed one input at a time, with no display: the GDK
// event watch (toolkit_input_watch.h) feeds it every input of the process.
#ifndef TULMORA_APPSERVICES_LOCK_LOCK_GESTURE_H
#define TULMORA_APPSERVICES_LOCK_LOCK_GESTURE_H

#include <cstdint>
#include <functional>
#include <vector>

enum class GestureInputKind {
  kKeyPress,
  kKeyRelease,
  kButtonPress,
  kButtonRelease,
  kMotion,  // a pointer movement or a touch
  kScroll,
};

struct GestureInput {
  GestureInputKind kind = GestureInputKind::kMotion;
  // The key's hardware code, or the button's number (keys and buttons).
  unsigned code = 0;
  // The key is a modifier (Shift, Control, Alt, ...).
  bool modifier = false;
  // The input's modifier state says a modifier or a button was down before
  // it (the lock keys, Caps Lock and Num Lock, left out).
  bool held = false;
  // When the input came, in milliseconds of a clock that only goes forward.
  std::uint64_t at_ms = 0;
};

class LockGesture {
 public:
  static constexpr std::uint64_t kUnheardReleaseMs = 2000;

  // True when the input is to be dropped. due tells whether the automatic
  // lock is due; it is asked only for an input that would start a gesture
  // (a press, a movement or a wheel turn while no gesture is held), and its
  // answer is that input's whole note (a caller's due also counts the input
  // as activity when it says no).
  bool Drop(const GestureInput& input, const std::function<bool()>& due);

  // True while a gesture is being dropped (some of its keys or buttons
  // still down).
  bool Dropping() const { return dropping_; }

 private:
  struct Down {
    bool key;
    unsigned code;
    bool modifier;
  };

  bool Holds(bool key, unsigned code) const;
  void Add(bool key, unsigned code, bool modifier);
  // Removes the key or button; false when the gesture did not hold it.
  bool Remove(bool key, unsigned code);

  bool dropping_ = false;
  std::vector<Down> down_;
  std::uint64_t last_ms_ = 0;  // the gesture's last input
};

#endif  // TULMORA_APPSERVICES_LOCK_LOCK_GESTURE_H
