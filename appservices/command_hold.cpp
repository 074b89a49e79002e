/*
 * Tracks live holds and deferred actions in one static state used from the GUI thread. RunWhenFree
 * runs an action at once when Blocked finds no hold in its way; otherwise it queues the action,
 * merging it with any queued action of the same name. A CommandHold's destructor removes one
 * matching entry and schedules RunPending when a queued action has become free. RunPending then
 * runs the unblocked actions in queue order.
 */
#include "appservices/command_hold.h"

#include <wx/app.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

struct PendingAction {
  std::string name;  // empty: not coalesced
  const void* target;
  std::function<void()> action;
};

struct HoldState {
  std::vector<const void*> holds;  // one entry per live hold, in any order
  std::vector<PendingAction> pending;
  // Keeps a second run from being scheduled while one is already waiting.
  bool run_scheduled = false;
  std::function<void(std::function<void()>)> scheduler;
};

HoldState& State() {
  static HoldState state;
  return state;
}

// True when a hold stands in the way of an action on target.
bool Blocked(const void* target) {
  const HoldState& s = State();
  // A null target is blocked by any hold, and a null hold blocks every target.
  if (target == nullptr) return !s.holds.empty();
  for (const void* held : s.holds) {
    if (held == nullptr || held == target) return true;
  }
  return false;
}

void RunPending();

void ScheduleRun() {
  HoldState& s = State();
  if (s.run_scheduled) return;
  s.run_scheduled = true;
  if (s.scheduler) {
    s.scheduler(RunPending);
  } else if (wxTheApp != nullptr) {
    wxTheApp->CallAfter([] { RunPending(); });
  } else {
    // With no scheduler and no wxApp, the run happens at once, inside the caller.
    RunPending();
  }
}

// Runs, in order, every queued action that nothing holds. An action may take
// holds, queue actions or end holds itself: each is taken off the queue
// before it runs and the queue is searched again afterwards.
void RunPending() {
  HoldState& s = State();
  // Cleared first, so that an action run below that ends a hold can schedule a fresh run.
  s.run_scheduled = false;
  for (;;) {
    auto it = std::find_if(s.pending.begin(), s.pending.end(),
                           [](const PendingAction& p) { return !Blocked(p.target); });
    if (it == s.pending.end()) return;
    // Moved out and erased before the call, because the action may add to or erase from pending
    // and so invalidate the iterator.
    std::function<void()> action = std::move(it->action);
    s.pending.erase(it);
    action();
  }
}

}  // namespace

CommandHold::CommandHold(const void* document) : document_(document) {
  State().holds.push_back(document);
}

CommandHold::~CommandHold() {
  HoldState& s = State();
  auto it = std::find(s.holds.begin(), s.holds.end(), document_);
  if (it != s.holds.end()) s.holds.erase(it);
  for (const PendingAction& p : s.pending) {
    if (!Blocked(p.target)) {
      ScheduleRun();
      break;
    }
  }
}

bool CommandHold::ClosePending() const { return ::ClosePending(document_); }

bool RunWhenFree(const char* name, const void* target, std::function<void()> action) {
  if (!action) return true;
  HoldState& s = State();
  if (!Blocked(target)) {
    action();
    return true;
  }
  std::string key = name != nullptr ? name : "";
  if (!key.empty()) {
    // A repeat under a queued name takes over that entry's target and action but keeps its place;
    // for example, two "lock" requests leave one entry at the first one's position.
    for (PendingAction& p : s.pending) {
      if (p.name == key) {
        p.target = target;
        p.action = std::move(action);
        return false;
      }
    }
  }
  s.pending.push_back(PendingAction{std::move(key), target, std::move(action)});
  return false;
}

bool AnyCommandHeld() { return !State().holds.empty(); }

bool IsCommandHeld(const void* document) {
  if (document == nullptr) return AnyCommandHeld();
  for (const void* held : State().holds) {
    if (held == nullptr || held == document) return true;
  }
  return false;
}

bool ClosePending(const void* document) {
  for (const PendingAction& p : State().pending) {
    // A null document matches any queued action, and an action with a null target waits for every
    // document.
    if (document == nullptr || p.target == nullptr || p.target == document) return true;
  }
  return false;
}

int PendingCloseCount() { return static_cast<int>(State().pending.size()); }

const char* PendingCloseName(const void* document) {
  for (const PendingAction& p : State().pending) {
    if (document == nullptr || p.target == nullptr || p.target == document) return p.name.c_str();
  }
  return nullptr;
}

bool IsQueued(const char* name) {
  if (name == nullptr || *name == '\0') return false;
  for (const PendingAction& p : State().pending) {
    if (p.name == name) return true;
  }
  return false;
}

namespace command_hold_testing {

void Reset() {
  HoldState& s = State();
  // Holds and the scheduler are left as they are.
  s.pending.clear();
  s.run_scheduled = false;
}

void SetScheduler(std::function<void(std::function<void()>)> scheduler) {
  State().scheduler = std::move(scheduler);
}

}  // namespace command_hold_testing
