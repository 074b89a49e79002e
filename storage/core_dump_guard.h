// Keeps the program's secrets out of core files and away from debuggers.
//
// ProtectProcessMemory, the first step of the program's start:
// - the process is made not dumpable (prctl PR_SET_DUMPABLE 0): the kernel
//   writes no core file for it, and other processes of the same user can
//   neither attach to it (ptrace) nor read its memory through /proc;
// - its core file size limit, soft and hard, becomes 0, which the programs
//   it starts inherit;
// - secret blocks (SecureBuffer and the other holders of keys and opened
//   texts) come from the secret pool from then on: left out of core files
//   and locked in RAM as far as RLIMIT_MEMLOCK allows (secret_memory.h);
// - every heap block freed from then on is wiped first, the copies the
//   libraries under the windows make of a secret too (freed_memory.h),
//   unless the wipe had to step aside at start (FreedMemoryOffNotes says
//   why; the program writes it into its status window).
//   The pool's blocks are the holders' own to wipe; this is the net under
//   everything else.
//
// For debugging, the environment variable TLMR_CORE_DUMPS set exactly to
// "1" keeps the process dumpable with the core limit it inherited; the
// secret memory is still left out of any core file and freed memory is
// still wiped.
#ifndef TULMORA_STORAGE_CORE_DUMP_GUARD_H
#define TULMORA_STORAGE_CORE_DUMP_GUARD_H

// The environment variable that keeps core files possible.
inline constexpr char kCoreDumpsVariable[] = "TLMR_CORE_DUMPS";

// What ProtectProcessMemory did.
struct ProcessMemoryGuard {
  bool cores_allowed = false;  // TLMR_CORE_DUMPS asked for cores
  bool not_dumpable = false;   // PR_SET_DUMPABLE 0 took effect
  bool core_limit_zero = false;
  bool secret_pool = false;    // secret blocks come from the pool
  bool freed_memory_wiped = false;
};

// The steps above; core_dumps_setting is the value of TLMR_CORE_DUMPS (null
// when unset).
ProcessMemoryGuard ProtectProcessMemory(const char* core_dumps_setting);

#endif  // TULMORA_STORAGE_CORE_DUMP_GUARD_H
