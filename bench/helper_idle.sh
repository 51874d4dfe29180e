#!/usr/bin/env bash
# The idle helper's share of one core and its resident memory at the calm reading interval,
# beside earlyoom (`--dryrun -r 3600`, started here too when it is installed: scripts/setup
# --bench), at several counts of extra sleeping processes, all in one run. Goals: at most 2x
# earlyoom's share with no extra processes and at most 3x with 2,000; at most 6 MiB resident.
#
#   bench/helper_idle.sh [-n "0 1000 2000"] [-s seconds] [-r repetitions] [-t] [tolvar ...]
#
# -t adds the first tolvar once more with its tray exported on a private session bus, where
# bench/tray_watcher (built with the benchmarks) plays the panel and reads the whole menu on
# every LayoutUpdated; its "vs first" column is the tray's cost (goal: at most 0.2 % of a core
# at +2,000 processes, at most 1 MiB more resident memory).
#
# Every tolvar given (default: this tree's build) runs as a helper over the same time, side by
# side, so two builds (before and after a change) meet the same load; the last columns are each
# one's share over earlyoom's and over the first helper's, medians of the per-window ratios.
# Each helper has its own temp home whose settings turn every automatic action off and keep it
# off the network, so it only reads: it slows, stops or signals nothing. earlyoom only reports
# (--dryrun) and kills nothing. The calm interval is the one asked for: the strain that a busy
# machine's CPU would signal is put out of reach (calm.cpuPercent), and each helper's interval is
# shown. The sleeping processes are started here and ended here, also when the script fails or
# is stopped (and by the kernel, should this script itself be killed).
set -euo pipefail

levels="0 1000 2000"
seconds=60
repetitions=3
tray=""
while getopts "n:s:r:t" opt; do
  case $opt in
    t) tray=1 ;;
    n) levels=$OPTARG ;;
    s) seconds=$OPTARG ;;
    r) repetitions=$OPTARG ;;
    *) sed -n '7p' "$0" >&2; exit 64 ;;
  esac
done
shift $((OPTIND - 1))
binaries=("$@")
[ ${#binaries[@]} -gt 0 ] || binaries=("$(dirname "$0")/../build/tolvard/tolvar")

work=$(mktemp -d)
helpers=()
sleepers=()
peer=""
bus=""
watcher=""
cleanup() {
  local pid
  for pid in "${helpers[@]}" $peer $watcher; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${sleepers[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  for pid in "${helpers[@]}" $peer $watcher "${sleepers[@]}"; do wait "$pid" 2>/dev/null || true; done
  [ -z "$watcher" ] || cat "$work/watcher.log"
  [ -z "$bus" ] || kill -TERM "$bus" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# CPU time of whole processes in nanoseconds, from their CPU clocks (finer than /proc ticks).
cpu_ns() {
  python3 -c 'import sys, time; print(" ".join(str(time.clock_gettime_ns(((~int(p)) << 3) | 2)) for p in sys.argv[1:]))' "$@"
}
rss_mib() { awk '/^VmRSS:/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }

pdeath=()
if setpriv --help 2>/dev/null | grep -q pdeathsig; then pdeath=(setpriv --pdeathsig KILL); fi
sleep_until() {
  while [ ${#sleepers[@]} -lt "$1" ]; do
    "${pdeath[@]}" sleep infinity &
    sleepers+=($!)
  done
}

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
names=("${binaries[@]}")
for i in "${!binaries[@]}"; do
  home="$work/$i"
  mkdir -p "$home/home" "$home/tolvar"
  printf '%s\n' "$settings" >"$home/tolvar/config.json"
  HOME="$home/home" TOLVAR_HOME="$home/tolvar" TOLVAR_NO_MENU=1 "${binaries[$i]}" >"$home/out.log" 2>&1 &
  helpers+=($!)
done
if [ -n "$tray" ]; then
  trayWatcher="$(dirname "${binaries[0]}")/../bench/tray_watcher"
  [ -x "$trayWatcher" ] || { echo "no $trayWatcher: build with -DTOLVAR_BENCH=ON" >&2; exit 1; }
  { read -r address; read -r bus; } < <(dbus-daemon --session --fork --print-address=1 --print-pid=1)
  export DBUS_SESSION_BUS_ADDRESS=$address
  "$trayWatcher" >"$work/watcher.log" 2>&1 &
  watcher=$!
  i=${#binaries[@]}
  home="$work/$i"
  mkdir -p "$home/home" "$home/tolvar"
  printf '%s\n' "$settings" >"$home/tolvar/config.json"
  env -u DISPLAY -u WAYLAND_DISPLAY -u TOLVAR_NO_MENU HOME="$home/home" TOLVAR_HOME="$home/tolvar" \
    "${binaries[0]}" >"$home/out.log" 2>&1 &
  helpers+=($!)
  names+=("${binaries[0]} (tray)")
fi
measured=("${helpers[@]}")
if command -v earlyoom >/dev/null; then
  earlyoom --dryrun -r 3600 >"$work/earlyoom.log" 2>&1 &
  peer=$!
  measured+=("$peer")
  names+=("earlyoom --dryrun -r 3600")
else
  echo "earlyoom is not installed (scripts/setup --bench): the helpers are compared with each other only"
fi

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b > 0) ? a / b : 0 }'; }
echo "$(nproc) processors; load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
for extra in $levels; do
  sleep_until "$extra"
  sleep 40  # past start-up and readings that meet the new processes for the first time
  declare -A shares=()
  for ((rep = 0; rep < repetitions; rep++)); do
    read -r -a before <<<"$(cpu_ns "${measured[@]}")"
    sleep "$seconds"
    read -r -a after <<<"$(cpu_ns "${measured[@]}")"
    for i in "${!measured[@]}"; do
      shares[$i,$rep]=$(awk -v a="${before[$i]}" -v b="${after[$i]}" -v s="$seconds" 'BEGIN { printf "%.5f", 100 * (b - a) / 1e9 / s }')
    done
  done
  echo
  echo "+$extra sleeping processes ($(ls -d /proc/[0-9]* 2>/dev/null | wc -l) in all), load average $(cut -d' ' -f1-3 /proc/loadavg)"
  printf '%-40s %10s %16s %9s %8s %10s %9s\n' "process" "% of core" "(min..max)" "interval" "RSS MiB" "vs peer" "vs first"
  for i in "${!measured[@]}"; do
    values=()
    vsPeer=()
    vsFirst=()
    for ((rep = 0; rep < repetitions; rep++)); do
      values+=("${shares[$i,$rep]}")
      vsFirst+=("$(ratio "${shares[$i,$rep]}" "${shares[0,$rep]}")")
      if [ -n "$peer" ]; then vsPeer+=("$(ratio "${shares[$i,$rep]}" "${shares[$((${#measured[@]} - 1)),$rep]}")"); fi
    done
    m=$(printf '%s\n' "${values[@]}" | median)
    lo=$(printf '%s\n' "${values[@]}" | sort -g | head -1)
    hi=$(printf '%s\n' "${values[@]}" | sort -g | tail -1)
    p="-"
    [ -n "$peer" ] && p=$(printf '%s\n' "${vsPeer[@]}" | median)
    f=$(printf '%s\n' "${vsFirst[@]}" | median)
    interval="-"
    if [ "$i" -lt ${#helpers[@]} ]; then
      interval=$(grep -o '"readingEverySeconds" *: *[0-9.]*' "$work/$i/tolvar/status.json" 2>/dev/null | grep -o '[0-9.]*$' || echo "?")s
    fi
    printf '%-40s %10.4f %16s %9s %8s %10s %9s\n' "${names[$i]}" "$m" "($lo..$hi)" "$interval" "$(rss_mib "${measured[$i]}")" "$p" "$f"
  done
done
echo
echo "(medians of $repetitions windows of ${seconds}s per row; ratios are medians of the per-window ratios)"
