#!/usr/bin/env bash
# The idle helper's share of one core at the calm reading interval, with many extra sleeping
# processes on the machine. Goal: at most 0.2 % of one core with 2,000 extra processes.
#
#   bench/helper_idle.sh [-n extra] [-s seconds] [-r repetitions] [tolvar ...]
#
# Every tolvar given (default: this tree's build) runs as a helper over the same time, side by
# side, so two builds (before and after a change) meet the same load; the last column is each
# one's share over the first one's, per repetition. Each helper has its own temp home whose
# settings turn every automatic action off, so it only reads: it slows, stops or signals
# nothing. The calm interval is the one asked for: the strain that a busy machine's CPU would
# signal is put out of reach (calm.cpuPercent), and each helper's interval is shown at the end.
# The sleeping processes are started here and ended here, also when the script fails or is
# stopped (and by the kernel, should this script itself be killed).
set -euo pipefail

extra=2000
seconds=60
repetitions=5
while getopts "n:s:r:" opt; do
  case $opt in
    n) extra=$OPTARG ;;
    s) seconds=$OPTARG ;;
    r) repetitions=$OPTARG ;;
    *) sed -n '2,6p' "$0" >&2; exit 64 ;;
  esac
done
shift $((OPTIND - 1))
binaries=("$@")
[ ${#binaries[@]} -gt 0 ] || binaries=("$(dirname "$0")/../build/tolvard/tolvar")

work=$(mktemp -d)
helpers=()
sleepers=()
cleanup() {
  local pid
  for pid in "${helpers[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${sleepers[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  for pid in "${helpers[@]}" "${sleepers[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# CPU time of whole processes in nanoseconds, from their CPU clocks (finer than /proc ticks).
cpu_ns() {
  python3 -c 'import sys, time; print(" ".join(str(time.clock_gettime_ns(((~int(p)) << 3) | 2)) for p in sys.argv[1:]))' "$@"
}

pdeath=()
if setpriv --help 2>/dev/null | grep -q pdeathsig; then pdeath=(setpriv --pdeathsig KILL); fi
for ((i = 0; i < extra; i++)); do
  "${pdeath[@]}" sleep infinity &
  sleepers+=($!)
done

settings='{
  "alerts": {"notifications": false, "diskFloorGB": 0},
  "calm": {"enabled": false, "cpuPercent": 1000},
  "freeze": {"enabled": false, "stopIdle": false, "watchHangs": false},
  "agents": {"stopIdle": false, "archiveSessions": false},
  "devices": {"stopIdle": false},
  "bigAI": {"enabled": false, "unloadIdleOllama": false},
  "cleanup": {"enabled": false},
  "care": {"cleanCachesBelowGB": 0, "appCheckpoints": "off"},
  "docker": {"clearWhenDiskLow": false, "startWhenDown": false},
  "tidy": {"worktreeBuilds": "off", "mergedWorktrees": "off", "idleFlutterBuilds": "off", "installers": "off"},
  "privacy": {"offline": true, "githubLookups": false},
  "setup": {"done": true},
  "memoryGuards": []
}'
for i in "${!binaries[@]}"; do
  home="$work/$i"
  mkdir -p "$home/home" "$home/tolvar"
  printf '%s\n' "$settings" >"$home/tolvar/config.json"
  HOME="$home/home" TOLVAR_HOME="$home/tolvar" TOLVAR_NO_MENU=1 "${binaries[$i]}" >"$home/out.log" 2>&1 &
  helpers+=($!)
done

sleep 40  # past start-up and the first readings
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) processors; $(ls -d /proc/[0-9]* 2>/dev/null | wc -l) processes"
declare -A shares
for ((rep = 0; rep < repetitions; rep++)); do
  read -r -a before <<<"$(cpu_ns "${helpers[@]}")"
  sleep "$seconds"
  read -r -a after <<<"$(cpu_ns "${helpers[@]}")"
  for i in "${!helpers[@]}"; do
    shares[$i,$rep]=$(awk -v a="${before[$i]}" -v b="${after[$i]}" -v s="$seconds" 'BEGIN { printf "%.4f", 100 * (b - a) / 1e9 / s }')
  done
done
echo "load average at end:   $(cut -d' ' -f1-3 /proc/loadavg)"

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
printf '%-44s %10s %12s %10s %9s\n' "helper" "% of core" "(min..max)" "interval" "vs first"
for i in "${!binaries[@]}"; do
  values=()
  ratios=()
  for ((rep = 0; rep < repetitions; rep++)); do
    values+=("${shares[$i,$rep]}")
    ratios+=("$(awk -v a="${shares[$i,$rep]}" -v b="${shares[0,$rep]}" 'BEGIN { printf "%.3f", (b > 0) ? a / b : 0 }')")
  done
  m=$(printf '%s\n' "${values[@]}" | median)
  lo=$(printf '%s\n' "${values[@]}" | sort -g | head -1)
  hi=$(printf '%s\n' "${values[@]}" | sort -g | tail -1)
  r=$(printf '%s\n' "${ratios[@]}" | median)
  interval=$(grep -o '"readingEverySeconds" *: *[0-9.]*' "$work/$i/tolvar/status.json" 2>/dev/null | grep -o '[0-9.]*$' || echo "?")
  printf '%-44s %10.3f %12s %9ss %9.2f\n' "${binaries[$i]}" "$m" "($lo..$hi)" "$interval" "$r"
done
echo "(medians of $repetitions windows of ${seconds}s with $extra extra sleeping processes)"
