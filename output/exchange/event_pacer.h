// The pace at which a long operation lets the event loop run: after each
// step of its work (an index entry, a record) it asks Due(), which holds
// once kEventPacerPeriod has passed since the events last ran, so that the
// windows stay responsive without the cost of running the loop after every
// step.
//
// The clock is the steady clock; a test hands in its own to make the events
// due at will. Null puts the steady clock back; the previous clock is
// returned.
#ifndef TULMORA_OUTPUT_EXCHANGE_EVENT_PACER_H
#define TULMORA_OUTPUT_EXCHANGE_EVENT_PACER_H

#include <chrono>

inline constexpr std::chrono::milliseconds kEventPacerPeriod{100};

using EventPacerClock = std::chrono::steady_clock::time_point (*)();
EventPacerClock SetEventPacerClock(EventPacerClock clock);

class EventPacer {
 public:
  // The period starts now.
  EventPacer();

  // True when the period has passed since the events last ran (or since the
  // pacer was made).
  bool Due() const;
  // The events ran just now: the period starts again.
  void Ran();

 private:
  std::chrono::steady_clock::time_point last_;
};

#endif  // TULMORA_OUTPUT_EXCHANGE_EVENT_PACER_H
