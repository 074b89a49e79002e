// How a pass over a database's files (a walk whose time grows with the
// file: the MAC walk on opening, an index rebuild, a copy of the pair)
// tells how far it is, and learns whether to go on.
//
// The pass calls Tell(done, total) as it goes, in units of its own choosing
// (bytes of the file walked, as a rule), at least once per step that can
// take long (a block, a window of a search through damaged bytes). A pass
// without a progress (null) goes on as before. When Tell answers false the
// pass stops at once, leaves what it wrote as a failure of it would, and
// returns kPassStopped (a pass that returns a count or an address instead
// says so where it is declared).
//
// The callback decides itself how often it does anything visible: it is
// called often, and should be cheap when it does nothing (no layer below
// the document knows of windows or events).
#ifndef TULMORA_STORAGE_PASS_PROGRESS_H
#define TULMORA_STORAGE_PASS_PROGRESS_H

#include <cstdint>
#include <functional>

// The result of a pass that its progress stopped.
inline constexpr int kPassStopped = -2;

// done of total so far; true to go on, false to stop.
using PassProgress = std::function<bool(std::int64_t done, std::int64_t total)>;

// Tells progress (when there is one); true to go on.
inline bool TellPassProgress(const PassProgress* progress, std::int64_t done, std::int64_t total) {
  return progress == nullptr || !*progress || (*progress)(done, total);
}

#endif  // TULMORA_STORAGE_PASS_PROGRESS_H
