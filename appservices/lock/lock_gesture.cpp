/*
 * Decides, one input at a time, whether to drop it, keeping in down_ the keys and buttons of the
 * gesture being dropped; Drop alone changes that state, asking due only before starting a gesture.
 */
#include "appservices/lock/lock_gesture.h"

#include <algorithm>

namespace {

bool IsRelease(GestureInputKind kind) {
  return kind == GestureInputKind::kKeyRelease || kind == GestureInputKind::kButtonRelease;
}

bool IsKey(GestureInputKind kind) {
  return kind == GestureInputKind::kKeyPress || kind == GestureInputKind::kKeyRelease;
}

bool IsPress(GestureInputKind kind) {
  return kind == GestureInputKind::kKeyPress || kind == GestureInputKind::kButtonPress;
}

}  // namespace

bool LockGesture::Holds(bool key, unsigned code) const {
  return std::any_of(down_.begin(), down_.end(),
                     [key, code](const Down& d) { return d.key == key && d.code == code; });
}

void LockGesture::Add(bool key, unsigned code, bool modifier) {
  if (!Holds(key, code)) down_.push_back(Down{key, code, modifier});
}

bool LockGesture::Remove(bool key, unsigned code) {
  const auto it = std::find_if(down_.begin(), down_.end(),
                               [key, code](const Down& d) { return d.key == key && d.code == code; });
  if (it == down_.end()) return false;
  down_.erase(it);
  return true;
}

bool LockGesture::Drop(const GestureInput& input, const std::function<bool()>& due) {
  const bool key = IsKey(input.kind);
  // Checked before the dropping branch, so an input that ends a stale gesture is then judged as a
  // fresh one.
  if (dropping_ && !IsRelease(input.kind) && !input.held) {
    // Nothing is down by the input's own state: a gesture of modifiers and
    // buttons only ended with a release this process did not hear.
    const bool state_shows_all = std::all_of(down_.begin(), down_.end(), [](const Down& d) {
      return !d.key || d.modifier;
    });
    // The first test keeps the unsigned subtraction from wrapping; with last_ms_ 1000, an input at
    // 3001 is quiet and one at 3000 is not.
    const bool quiet = input.at_ms > last_ms_ && input.at_ms - last_ms_ > kUnheardReleaseMs;
    if (state_shows_all || quiet) {
      down_.clear();
      dropping_ = false;
    }
  }
  if (dropping_) {
    last_ms_ = input.at_ms;
    if (IsRelease(input.kind)) {
      if (!Remove(key, input.code)) return false;  // pressed before the gesture
      // The gesture ends with its last held key or button.
      dropping_ = !down_.empty();
      return true;
    }
    if (IsPress(input.kind)) Add(key, input.code, input.modifier);
    return true;
  }
  if (IsRelease(input.kind)) return false;
  if (!due()) return false;
  // A due movement or wheel turn is dropped but holds nothing, so no gesture starts.
  if (IsPress(input.kind)) {
    Add(key, input.code, input.modifier);
    dropping_ = true;
    last_ms_ = input.at_ms;
  }
  return true;
}
