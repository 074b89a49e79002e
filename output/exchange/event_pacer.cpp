/*
 * Every EventPacer reads one file-wide clock function, so a clock swapped in also moves pacers
 * made before the swap.
 */
#include "output/exchange/event_pacer.h"

namespace {

std::chrono::steady_clock::time_point SteadyNow() { return std::chrono::steady_clock::now(); }

EventPacerClock g_clock = SteadyNow;

}  // namespace

EventPacerClock SetEventPacerClock(EventPacerClock clock) {
  const EventPacerClock previous = g_clock;
  // Null restores the steady clock.
  g_clock = clock != nullptr ? clock : SteadyNow;
  return previous;
}

EventPacer::EventPacer() : last_(g_clock()) {}

bool EventPacer::Due() const { return g_clock() - last_ >= kEventPacerPeriod; }

void EventPacer::Ran() { last_ = g_clock(); }
