#include "storage/usable_cores.h"

#include <sched.h>

#include <thread>
#include <vector>

unsigned UsableCores() {
  // The mask is sized for the machine's processors: a fixed cpu_set_t
  // holds only the first 1024.
  const unsigned online = std::thread::hardware_concurrency();
  const std::size_t cpus = online > CPU_SETSIZE ? online : CPU_SETSIZE;
  cpu_set_t* set = CPU_ALLOC(cpus);
  if (set != nullptr) {
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    int count = 0;
    if (sched_getaffinity(0, size, set) == 0) count = CPU_COUNT_S(size, set);
    CPU_FREE(set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return online > 0 ? online : 1;
}
