#!/usr/bin/env bash
# Two idle helpers side by side, each in a temp home with the same settings: one runs 50 services
# (each its own "sleep 1000.N", as 50 services run 50 different commands), the other none. They
# are measured alone, then again beside 1,000 unrelated sleeping processes started here, in one
# run. Reports each helper's share of one core and its resident memory, then what the services
# add, in all and per service. Goal: the 50 services together add at most 0.1 % of one core and
# 2 MiB to the helper, alone and beside the 1,000 processes alike.
#   bench/services_bench.sh [seconds] [path to tolvar] [extra processes]
#
# Both helpers have every automatic action off and stay off the network, so they slow, stop or
# signal nothing but their own services; the unrelated processes are "sleep infinity", the same
# program name as the services', so every one of them is a candidate copy of every service.
# Everything started here is ended here, by its pid.
set -euo pipefail
seconds=${1:-120}
binary=${2:-"$(dirname "$0")/../build/tolvard/tolvar"}
extra=${3:-1000}
count=50
with=$(mktemp -d)
without=$(mktemp -d)
helpers=()
sleepers=()

stop_all() {
  local pid
  for pid in "${helpers[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${sleepers[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  for pid in "${helpers[@]}" "${sleepers[@]}"; do wait "$pid" 2>/dev/null || true; done
  # The services outlive their helper on purpose: end the ones this run started, by their pids.
  if [[ -f "$with/services.pids.json" ]]; then
    for pid in $(grep -o '"pid":[0-9]*' "$with/services.pids.json" | cut -d: -f2); do
      [[ "$(tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null)" == "sleep 1000."* ]] && kill "$pid" 2>/dev/null || true
    done
  fi
  rm -rf "$with" "$without"
}
trap stop_all EXIT
trap 'exit 130' INT TERM HUP

# Automatic actions off in both, so nothing but the services tells them apart.
settings() {
  printf '{"alerts":{"notifications":false,"diskFloorGB":0},"calm":{"enabled":false,"cpuPercent":1000},'
  printf '"freeze":{"enabled":false,"stopIdle":false,"watchHangs":false},'
  printf '"agents":{"stopIdle":false,"archiveSessions":false},"devices":{"stopIdle":false},'
  printf '"bigAI":{"enabled":false,"unloadIdleOllama":false},"cleanup":{"enabled":false},'
  printf '"care":{"cleanCachesBelowGB":0,"appCheckpoints":"off"},'
  printf '"docker":{"clearWhenDiskLow":false,"startWhenDown":false},"memoryGuards":[],'
  printf '"privacy":{"offline":true,"githubLookups":false},"setup":{"done":true},"services":[%s]}\n' "$1"
}
services=""
for i in $(seq 1 "$count"); do
  services+="${services:+,}{\"id\":\"s$i\",\"name\":\"Service $i\",\"command\":[\"sleep\",\"1000.$i\"]}"
done
settings "$services" > "$with/config.json"
settings "" > "$without/config.json"
# Empty pid files: the machine's other processes are never taken for leftovers.
echo '[]' > "$with/services.pids.json"
echo '[]' > "$without/services.pids.json"

cpu_ns() {
  python3 -c 'import sys, time; print(" ".join(str(time.clock_gettime_ns(((~int(p)) << 3) | 2)) for p in sys.argv[1:]))' "$@"
}
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }

TOLVAR_HOME="$with" HOME="$with" TOLVAR_NO_MENU=1 "$binary" >/dev/null 2>&1 &
helper_with=$!
helpers+=("$helper_with")
TOLVAR_HOME="$without" HOME="$without" TOLVAR_NO_MENU=1 "$binary" >/dev/null 2>&1 &
helper_without=$!
helpers+=("$helper_without")

sleep 20  # past start-up, the launch checks and the first readings
started=$(grep -c 'Started Service' "$with/logs/events.log" || true)
[[ "$started" -eq "$count" ]] || { echo "only $started of $count services started" >&2; exit 1; }

measure() {
  local w0 n0 w1 n1 wr nr
  read -r w0 n0 <<<"$(cpu_ns "$helper_with" "$helper_without")"
  sleep "$seconds"
  read -r w1 n1 <<<"$(cpu_ns "$helper_with" "$helper_without")"
  wr=$(rss_kib "$helper_with"); nr=$(rss_kib "$helper_without")
  echo "$1 ($(ls -d /proc/[0-9]* 2>/dev/null | wc -l) processes, load average $(cut -d' ' -f1-3 /proc/loadavg)):"
  awk -v secs="$seconds" -v n="$count" -v wc="$(( w1 - w0 ))" -v nc="$(( n1 - n0 ))" \
      -v wr="$wr" -v nr="$nr" 'BEGIN {
    wp = 100 * wc / 1e9 / secs; np = 100 * nc / 1e9 / secs
    printf "  %-26s %7.3f %% of one core   %6.2f MiB resident\n", "helper with " n " services", wp, wr / 1024
    printf "  %-26s %7.3f %% of one core   %6.2f MiB resident\n", "helper with none", np, nr / 1024
    printf "  %-26s %7.3f %% of one core   %6.2f MiB resident\n", "the services add", wp - np, (wr - nr) / 1024
    printf "  %-26s %7.4f %% of one core   %6.1f KiB resident\n", "per service", (wp - np) / n, (wr - nr) / n
  }'
}

measure "alone"
pdeath=()
if setpriv --help 2>/dev/null | grep -q pdeathsig; then pdeath=(setpriv --pdeathsig KILL); fi
for ((i = 0; i < extra; i++)); do
  "${pdeath[@]}" sleep infinity &
  sleepers+=($!)
done
sleep 45  # past the readings and the health step that meet the new processes first
measure "beside $extra unrelated sleeping processes"
