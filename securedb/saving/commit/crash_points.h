// Crash points of crash-safe saving: places where a test may end the process
// as if it had crashed.
//
// The environment variable VOSKET_TEST_CRASH_BEFORE_RENAME, when it is
// exactly "1", ends the process with exit code 137 inside every durable
// rename, after the source file was flushed and before it is renamed.
//
// A step hook, when one is installed, is called with the name of each step
// that a save or a file-pair swap has just completed. Only tests install one
// (a hook that calls _exit imitates a crash right after that step); the
// program never does.
#ifndef TULMORA_SECUREDB_CRASH_POINTS_H
#define TULMORA_SECUREDB_CRASH_POINTS_H

// The environment variable that makes the durable rename end the process.
inline constexpr char kCrashBeforeRenameVariable[] = "VOSKET_TEST_CRASH_BEFORE_RENAME";
// The exit code of that crash.
inline constexpr int kCrashBeforeRenameExitCode = 137;

// Ends the process at once with _exit(137) when the variable is exactly "1";
// returns otherwise.
void CrashHereIfRequestedBeforeRename();

// Step names passed to the hook.
// The outermost save has opened its journal transaction.
inline constexpr char kStepSaveBegun[] = "save-begun";
// The change callback has run; the transaction is about to be committed.
inline constexpr char kStepSaveBeforeCommit[] = "save-before-commit";
// The transaction is committed and written back; the journal is not yet
// checkpointed and emptied.
inline constexpr char kStepSaveCommitted[] = "save-committed";
// The swap marker exists; neither replacement file has been moved.
inline constexpr char kStepSwapMarkerWritten[] = "swap-marker-written";
// The replacement index file has been moved over the index file.
inline constexpr char kStepSwapIndexReplaced[] = "swap-index-replaced";
// The replacement data file has been moved over the data file; the swap
// marker is still there.
inline constexpr char kStepSwapDataReplaced[] = "swap-data-replaced";

// A kept copy (kept_copy.h): a piece of a file was written into the
// unfinished copy; both files are written, neither renamed; the data file
// has its final name, the index not yet.
inline constexpr char kStepKeptCopyPiece[] = "kept-copy-piece";
inline constexpr char kStepKeptCopyWritten[] = "kept-copy-written";
inline constexpr char kStepKeptCopyDataNamed[] = "kept-copy-data-named";

// The self-destruct wipe (securedb/logs/self_destruct.h): the data file is
// open and checked, nothing written yet; the control block says destroyed;
// the data file is overwritten; the index file is overwritten.
inline constexpr char kStepWipeOpened[] = "wipe-opened";
inline constexpr char kStepWipeMarked[] = "wipe-marked";
inline constexpr char kStepWipeDataOverwritten[] = "wipe-data-overwritten";
inline constexpr char kStepWipeIndexOverwritten[] = "wipe-index-overwritten";

using SaveStepHook = void (*)(const char* step);
// Installs the hook (null removes it); returns the previous one.
SaveStepHook SetSaveStepHook(SaveStepHook hook);
// Calls the installed hook, if any, with the step name.
void ReachedSaveStep(const char* step);

#endif  // TULMORA_SECUREDB_CRASH_POINTS_H
