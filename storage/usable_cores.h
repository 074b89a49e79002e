// The processors this process may run on: its CPU affinity (as taskset, a
// container's cpuset or a job scheduler set it), not the machine's total.
// Work spread over threads is sized from it, so a process held to two of
// eight processors starts no more threads than it can run at once.
#ifndef TULMORA_STORAGE_USABLE_CORES_H
#define TULMORA_STORAGE_USABLE_CORES_H

// The number of processors in this thread's affinity mask; the number of
// processors online when the mask cannot be read. Always at least 1.
unsigned UsableCores();

#endif  // TULMORA_STORAGE_USABLE_CORES_H
