#!/usr/bin/env bash
# Start-up time of two builds of the program, alternating them run by run:
# the milliseconds from starting the program to its main window mapped on
# the X server (map_wait.c watches the root window for the window named
# "Tulmora"), each run with a fresh empty home folder. Prints every run and
# the median of each build, and how much quicker the second build is.
#   bench/startup/startup_time.sh <baseline tulmora> <new tulmora> [runs, default 15]
# Needs a display (DISPLAY; e.g. under xvfb-run -a -s "-screen 0 1280x1024x24").
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
base="$1"
new="$2"
runs="${3:-15}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cc -O2 -Wall -o "$work/map_wait" "$here/map_wait.c" -lX11
one() {
  local home
  home="$(mktemp -d "$work/home.XXXXXX")"
  HOME="$home" "$work/map_wait" Tulmora "$1" 2>/dev/null
}
# One run of each first, unmeasured: the files are in the page cache.
one "$base" >/dev/null
one "$new" >/dev/null
base_ms=()
new_ms=()
for ((i = 0; i < runs; ++i)); do
  base_ms+=("$(one "$base")")
  new_ms+=("$(one "$new")")
  echo "run $((i + 1)): baseline ${base_ms[-1]} ms, new ${new_ms[-1]} ms"
done
python3 - "${base_ms[*]}" "${new_ms[*]}" <<'PY'
import statistics, sys
base = [float(x) for x in sys.argv[1].split() if float(x) >= 0]
new = [float(x) for x in sys.argv[2].split() if float(x) >= 0]
b, n = statistics.median(base), statistics.median(new)
print(f"median: baseline {b:.1f} ms, new {n:.1f} ms; new/baseline {n / b:.2f} "
      f"({100 * (1 - n / b):.0f}% quicker)")
PY
