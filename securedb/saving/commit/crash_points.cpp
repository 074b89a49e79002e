/*
 * Lets tests end the process as if it crashed: an environment variable triggers an immediate exit,
 * and an optional installed hook receives each completed step's name.
 */
#include "securedb/saving/commit/crash_points.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {
SaveStepHook g_step_hook = nullptr;
}  // namespace

void CrashHereIfRequestedBeforeRename() {
  const char* value = getenv(kCrashBeforeRenameVariable);
  // _exit skips atexit handlers and stdio flushing, so buffered output is lost, as in a real
  // crash.
  if (value != nullptr && strcmp(value, "1") == 0) _exit(kCrashBeforeRenameExitCode);
}

SaveStepHook SetSaveStepHook(SaveStepHook hook) {
  SaveStepHook previous = g_step_hook;
  g_step_hook = hook;
  return previous;
}

void ReachedSaveStep(const char* step) {
  if (g_step_hook != nullptr) g_step_hook(step);
}
