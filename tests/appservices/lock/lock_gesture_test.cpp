// The gesture dropped at the automatic lock, fed input by input: what is
// dropped, what passes, and when the lock's due check is asked.
#include "appservices/lock/lock_gesture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using K = GestureInputKind;

// Hardware key codes as an X server with a PC keyboard gives them.
constexpr unsigned kAlt = 64;
constexpr unsigned kCtrl = 37;
constexpr unsigned kShift = 50;
constexpr unsigned kY = 29;
constexpr unsigned kReturn = 36;
constexpr unsigned kA = 38;

struct Step {
  GestureInput input;
  // What the due check answers when it is asked.
  bool due;
  bool dropped;
  bool asked;
};

GestureInput KeyDown(unsigned code, bool held = false) {
  const bool modifier = code == kAlt || code == kCtrl || code == kShift;
  return GestureInput{K::kKeyPress, code, modifier, held};
}
GestureInput KeyUp(unsigned code, bool held = true) {
  const bool modifier = code == kAlt || code == kCtrl || code == kShift;
  return GestureInput{K::kKeyRelease, code, modifier, held};
}
GestureInput ButtonDown(unsigned button, bool held = false) {
  return GestureInput{K::kButtonPress, button, false, held};
}
GestureInput ButtonUp(unsigned button) { return GestureInput{K::kButtonRelease, button, false, true}; }
GestureInput Move(bool held) { return GestureInput{K::kMotion, 0, false, held}; }
GestureInput Wheel(bool held) { return GestureInput{K::kScroll, 0, false, held}; }
// The input at the given time (milliseconds of a clock that goes forward).
GestureInput At(GestureInput input, std::uint64_t ms) {
  input.at_ms = ms;
  return input;
}

struct GestureCase {
  const char* name;
  std::vector<Step> steps;
};

void PrintTo(const GestureCase& c, std::ostream* out) { *out << c.name; }

class LockGestureTest : public ::testing::TestWithParam<GestureCase> {};

TEST_P(LockGestureTest, DropsTheWholeGestureThatBeganAfterTheLockTime) {
  LockGesture gesture;
  int index = 0;
  for (const Step& step : GetParam().steps) {
    SCOPED_TRACE("step " + std::to_string(index++));
    bool asked = false;
    const bool dropped = gesture.Drop(step.input, [&] {
      asked = true;
      return step.due;
    });
    EXPECT_EQ(dropped, step.dropped);
    EXPECT_EQ(asked, step.asked);
  }
  EXPECT_FALSE(gesture.Dropping()) << "the gesture was left held";
}

// Each step: input, what the due check says, dropped, asked.
std::vector<GestureCase> Cases() {
  return {
      // Before the lock time every input passes and is asked about (it
      // counts as activity); releases are not asked.
      {"ChordBeforeTheLockTimePasses",
       {{KeyDown(kAlt), false, false, true},
        {KeyDown(kY, true), false, false, true},
        {KeyUp(kY), false, false, false},
        {KeyUp(kAlt, false), false, false, false}}},
      // Alt+Y after the lock time: the Alt asks for the lock; the Y comes
      // once the lock has run (no longer due) and is dropped all the same.
      {"AltYAfterTheLockTime",
       {{KeyDown(kAlt), true, true, true},
        {KeyDown(kY, true), false, true, false},
        {KeyUp(kY), false, true, false},
        {KeyUp(kAlt, false), false, true, false},
        {KeyDown(kA), false, false, true}}},
      // Released in the other order: the Y is still down after the Alt.
      {"AltReleasedBeforeY",
       {{KeyDown(kAlt), true, true, true},
        {KeyDown(kY, true), false, true, false},
        {KeyUp(kAlt), false, true, false},
        {KeyUp(kY, false), false, true, false},
        {KeyDown(kY), false, false, true}}},
      // Ctrl+Shift+Return, with the Return's key repeating.
      {"CtrlShiftReturnWithRepeats",
       {{KeyDown(kCtrl), true, true, true},
        {KeyDown(kShift, true), false, true, false},
        {KeyDown(kReturn, true), false, true, false},
        {KeyDown(kReturn, true), false, true, false},
        {KeyDown(kReturn, true), false, true, false},
        {KeyUp(kReturn), false, true, false},
        {KeyUp(kShift), false, true, false},
        {KeyUp(kCtrl, false), false, true, false}}},
      // A plain key: its release is dropped with it.
      {"PlainKey",
       {{KeyDown(kReturn), true, true, true},
        {KeyUp(kReturn, false), false, true, false},
        {KeyDown(kReturn), false, false, true},
        {KeyUp(kReturn, false), false, false, false}}},
      // A key pressed while the gesture's plain key is still down joins it.
      {"RolledKeys",
       {{KeyDown(kA), true, true, true},
        {KeyDown(kY), false, true, false},
        {KeyUp(kA), false, true, false},
        {KeyUp(kY), false, true, false}}},
      // A click: press and release; movements between them too.
      {"Click",
       {{ButtonDown(1), true, true, true},
        {ButtonUp(1), false, true, false},
        {ButtonDown(1), false, false, true},
        {ButtonUp(1), false, false, false}}},
      // A drag: the press, every movement while the button is down, the
      // release; a key pressed meanwhile joins it. Then a movement is
      // asked about again.
      {"Drag",
       {{ButtonDown(1), true, true, true},
        {Move(true), false, true, false},
        {Wheel(true), false, true, false},
        {KeyDown(kShift, true), false, true, false},
        {KeyUp(kShift, true), false, true, false},
        {Move(true), false, true, false},
        {ButtonUp(1), false, true, false},
        {Move(false), false, false, true}}},
      // A double click's second press of the same button.
      {"DoubleClick",
       {{ButtonDown(1), true, true, true},
        {ButtonUp(1), false, true, false},
        {ButtonDown(1), true, true, true},
        {ButtonDown(1, true), false, true, false},
        {ButtonUp(1), false, true, false}}},
      // A movement or wheel turn alone is its own gesture: dropped while
      // the lock is due, asked about each time.
      {"MovementsAlone",
       {{Move(false), true, true, true},
        {Move(false), true, true, true},
        {Wheel(false), true, true, true},
        {Move(false), false, false, true}}},
      // A drag that began before the lock time: its movements after it are
      // dropped while the lock is due; its release ends it in its window.
      {"DragBegunBeforeTheLockTime",
       {{ButtonDown(1), false, false, true},
        {Move(true), true, true, true},
        {Move(true), false, false, true},
        {ButtonUp(1), false, false, false}}},
      // A modifier held from before the lock time: the key pressed with it
      // after the lock time is dropped with its own release; the earlier
      // modifier's release passes.
      {"ModifierHeldFromBefore",
       {{KeyDown(kCtrl), false, false, true},
        {KeyDown(kReturn, true), true, true, true},
        {KeyUp(kCtrl, false), false, false, false},
        {KeyUp(kReturn, false), false, true, false}}},
      // Another program took the keyboard while the Alt was held: its
      // release never came. An input whose state shows nothing down ends
      // the gesture and is asked about as a new one.
      {"ModifierReleaseNeverHeard",
       {{KeyDown(kAlt), true, true, true},
        {KeyDown(kY, true), false, true, false},
        {KeyUp(kY), false, true, false},
        {Move(false), false, false, true},
        {KeyDown(kY), false, false, true},
        {KeyUp(kY, false), false, false, false}}},
      // A plain key's release is not shown by any state: the gesture waits
      // for it, whatever the movements' state says.
      {"PlainKeyHeldThroughMovements",
       {{KeyDown(kY), true, true, true},
        {Move(false), false, true, false},
        {KeyDown(kCtrl, false), false, true, false},
        {KeyUp(kCtrl, true), false, true, false},
        {KeyUp(kY, false), false, true, false},
        {Move(false), false, false, true}}},
      // A plain key whose release never came (the focus went to another
      // program while it was down): it repeats while held, so after a
      // quiet spell an input whose state shows nothing down ends the
      // gesture; a held modifier's state keeps it.
      {"PlainKeyReleaseNeverHeard",
       {{At(KeyDown(kY), 1000), true, true, true},
        {At(KeyDown(kY), 1500), false, true, false},
        {At(Move(false), 3000), false, true, false},
        {At(Move(true), 5600), false, true, false},
        {At(KeyDown(kA), 8000), false, false, true},
        {At(KeyUp(kA, false), 8100), false, false, false}}},
  };
}

std::string CaseName(const ::testing::TestParamInfo<GestureCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Inputs, LockGestureTest, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace
