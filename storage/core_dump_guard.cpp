/*
 * Applies the start-up protections and records in a ProcessMemoryGuard which ones took effect, so
 * the caller can report failures; only the exact value "1" skips the dumpability and core-limit
 * steps.
 */
#include "storage/core_dump_guard.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstring>

#include "storage/freed_memory.h"
#include "storage/secret_memory.h"

ProcessMemoryGuard ProtectProcessMemory(const char* core_dumps_setting) {
  ProcessMemoryGuard guard;
  guard.cores_allowed = core_dumps_setting != nullptr && std::strcmp(core_dumps_setting, "1") == 0;
  if (!guard.cores_allowed) {
    guard.not_dumpable = prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
    const rlimit none{0, 0};
    guard.core_limit_zero = setrlimit(RLIMIT_CORE, &none) == 0;
  }
  guard.secret_pool = UseSecretPool();
  StartWipingFreedMemory();
  guard.freed_memory_wiped = WipingFreedMemory();
  return guard;
}
