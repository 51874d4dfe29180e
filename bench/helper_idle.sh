#!/usr/bin/env bash
# Runs the idle helper for a while in a temp home and reports its share of one core and its
# resident memory, beside the same figures for a reference program (top in batch mode) run for
# the same time. Goal: idle, the helper uses at most 0.2 % of one core and at most 12 MiB.
#   bench/helper_idle.sh [seconds] [path to tolvar]
set -euo pipefail
seconds=${1:-180}
binary=${2:-"$(dirname "$0")/../build/tolvard/tolvar"}
home=$(mktemp -d)
trap 'kill "$helper" "$top" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$home"' EXIT

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }

TOLVAR_HOME="$home" TOLVAR_NO_MENU=1 "$binary" >/dev/null 2>&1 &
helper=$!
top -b -d 10 >/dev/null 2>&1 &
top=$!
sleep 15  # past start-up and the first readings
h0=$(cpu_ticks "$helper"); t0=$(cpu_ticks "$top")
sleep "$seconds"
h1=$(cpu_ticks "$helper"); t1=$(cpu_ticks "$top")

report() {
  awk -v name="$1" -v used="$(( $2 ))" -v hz="$ticks" -v secs="$seconds" -v rss="$3" \
    'BEGIN { printf "%-12s %6.3f %% of one core   %6.1f MiB resident\n", name, 100 * used / hz / secs, rss / 1024 }'
}
report tolvar "$h1 - $h0" "$(rss_kib "$helper")"
report "top -d 10" "$t1 - $t0" "$(rss_kib "$top")"
