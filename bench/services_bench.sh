#!/usr/bin/env bash
# Two idle helpers side by side in one run, each in a temp home with the same settings: one
# runs 50 services ("sleep 1000"), the other none. Reports each helper's share of one core and
# its resident memory, then what the services add, in all and per service. Goal: the 50
# services together add at most 0.1 % of one core and 2 MiB to the helper.
#   bench/services_bench.sh [seconds] [path to tolvar]
set -euo pipefail
seconds=${1:-180}
binary=${2:-"$(dirname "$0")/../build/tolvard/tolvar"}
count=50
with=$(mktemp -d)
without=$(mktemp -d)
helpers=()

stop_all() {
  for pid in "${helpers[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  # The services outlive their helper on purpose: end the ones this run started, by their pids.
  if [[ -f "$with/services.pids.json" ]]; then
    for pid in $(grep -o '"pid":[0-9]*' "$with/services.pids.json" | cut -d: -f2); do
      [[ "$(tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null)" == "sleep 1000 " ]] && kill "$pid" 2>/dev/null || true
    done
  fi
  rm -rf "$with" "$without"
}
trap stop_all EXIT

# Automatic actions off in both, so nothing but the services tells them apart.
settings() {
  printf '{"calm":{"enabled":false},"freeze":{"enabled":false,"watchHangs":false},"bigAI":{"enabled":false},'
  printf '"privacy":{"offline":true},"services":[%s]}\n' "$1"
}
services=""
for i in $(seq 1 "$count"); do
  services+="${services:+,}{\"id\":\"s$i\",\"name\":\"Service $i\",\"command\":[\"sleep\",\"1000\"]}"
done
settings "$services" > "$with/config.json"
settings "" > "$without/config.json"
# Empty pid files: the machine's other processes are never taken for leftovers.
echo '[]' > "$with/services.pids.json"
echo '[]' > "$without/services.pids.json"

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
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
w0=$(cpu_ticks "$helper_with"); n0=$(cpu_ticks "$helper_without")
sleep "$seconds"
w1=$(cpu_ticks "$helper_with"); n1=$(cpu_ticks "$helper_without")
wr=$(rss_kib "$helper_with"); nr=$(rss_kib "$helper_without")

awk -v hz="$ticks" -v secs="$seconds" -v n="$count" -v wc="$(( w1 - w0 ))" -v nc="$(( n1 - n0 ))" \
    -v wr="$wr" -v nr="$nr" 'BEGIN {
  wp = 100 * wc / hz / secs; np = 100 * nc / hz / secs
  printf "%-26s %7.3f %% of one core   %6.2f MiB resident\n", "helper with " n " services", wp, wr / 1024
  printf "%-26s %7.3f %% of one core   %6.2f MiB resident\n", "helper with none", np, nr / 1024
  printf "%-26s %7.3f %% of one core   %6.2f MiB resident\n", "the services add", wp - np, (wr - nr) / 1024
  printf "%-26s %7.4f %% of one core   %6.1f KiB resident\n", "per service", (wp - np) / n, (wr - nr) / n
}'
