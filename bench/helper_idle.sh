#!/usr/bin/env bash
# The idle helper's share of one core and its resident memory at the calm reading interval,
# beside earlyoom (`--dryrun -r 3600`, started here too when it is installed: scripts/setup
# --bench), at several counts of extra sleeping processes, all in one run. Goals: at most 2x
# earlyoom's share with no extra processes and at most 2.5x with 2,000; at most 6 MiB resident.
#
#   bench/helper_idle.sh [-n "0 1000 2000"] [-s seconds] [-r repetitions] [-D] [-t] [-d folders [-w seconds]] [tolvar ...]
#
# -D runs the helpers on the default settings instead (all but calm.cpuPercent, kept out of
# reach as below, and setup marked done), as a person who just installed it has them. Those act
# on their own (they slow busy programs, stop idle ones), so each helper then runs as the user
# nobody, which may neither slow nor signal any process of another user: run it as root. The
# resident columns split what is the program's (file pages: its code and the C library's) from
# its own data (anonymous), and the threads column counts the helper's threads at that moment.
#
# -t adds the first tolvar once more with its tray exported on a private session bus, where
# bench/tray_watcher (built with the benchmarks) plays the panel and reads the whole menu on
# every LayoutUpdated; its "vs first" column is the tray's cost (goal: at most 0.2 % of a core
# at +2,000 processes, at most 1 MiB more resident memory).
#
# -d generates a home of that many folders in the temp folder (-d 100000 for the goal; project
# trees with deep node_modules, a git repository with worktrees that a coding session names,
# package caches, settings and documents: bench/generated_home.py) and runs each tolvar twice on
# it, side by side: with the disk watcher and its folder watch (TOLVAR_DISK_DELAY puts the first
# round after the start-up, -w seconds, default 45) and without them (TOLVAR_NO_DISK_WATCH), both
# with TOLVAR_PROFILE. After the first round it measures both helpers' shares of a core over the
# windows between rounds (goal: with the watcher at most 1.2x without), counts the folder watch's
# inotify watches with their kernel memory, and reads resident memory before the round and after
# it (goal: after within 2 MiB of before), also from the round's PROFILE line; then it asks a
# second round ("measuredisk") and reads resident memory after that one too. The -n levels are
# not used then.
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
folders=""
roundDelay=45
defaults=""
while getopts "n:s:r:Dtd:w:" opt; do
  case $opt in
    D) defaults=1 ;;
    t) tray=1 ;;
    d) folders=$OPTARG ;;
    w) roundDelay=$OPTARG ;;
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
# Resident MiB as "all (file + anonymous)", and the thread count.
rss_split() {
  awk '/^VmRSS:/ { r = $2 } /^RssFile:/ { f = $2 } /^RssAnon:/ { a = $2 } END { printf "%.2f (%.2f+%.2f)", r / 1024, f / 1024, a / 1024 }' "/proc/$1/status"
}
threads_of() { awk '/^Threads:/ { print $2 }' "/proc/$1/status"; }

pdeath=()
if setpriv --help 2>/dev/null | grep -q pdeathsig; then pdeath=(setpriv --pdeathsig KILL); fi
sleep_until() {
  while [ ${#sleepers[@]} -lt "$1" ]; do
    "${pdeath[@]}" sleep infinity &
    sleepers+=($!)
  done
}

settings=$(cat "$(dirname "$0")/quiet-settings.json")
# The generated home of -d (generate_home).
source "$(dirname "$0")/generate_home.sh"

names=()
if [ -n "$folders" ]; then
  [ -z "$tray" ] || { echo "-d and -t are measured apart: give one of them" >&2; exit 64; }
  [[ $folders =~ ^[0-9]+$ && $roundDelay =~ ^[0-9]+$ ]] || { sed -n '7p' "$0" >&2; exit 64; }
  started=$(date +%s)
  generate_home "$work/home" "$folders" >/dev/null
  echo "generated home: $(find "$work/home" -mindepth 1 -type d | wc -l) folders," \
    "$(find "$work/home" -type f | wc -l) files in $(($(date +%s) - started)) s"
  # Each tolvar twice on the same home: the disk watcher on, then off.
  for i in "${!binaries[@]}"; do
    for side in on off; do
      home="$work/$i-$side"
      mkdir -p "$home/tolvar"
      printf '%s\n' "$settings" >"$home/tolvar/config.json"
      if [ $side = on ]; then switch=(TOLVAR_DISK_DELAY="$roundDelay"); else switch=(TOLVAR_NO_DISK_WATCH=1); fi
      env HOME="$work/home" TOLVAR_HOME="$home/tolvar" TOLVAR_NO_MENU=1 TOLVAR_PROFILE=1 "${switch[@]}" \
        "${binaries[$i]}" >"$home/out.log" 2>&1 &
      helpers+=($!)
      names+=("${binaries[$i]} (watcher $side)")
    done
  done
else
  names=("${binaries[@]}")
  as=()
  if [ -n "$defaults" ]; then
    [ "$(id -u)" -eq 0 ] || { echo "-D runs the helpers as nobody, so that they act on nothing: run it as root" >&2; exit 64; }
    # Everything the defaults say, except the strain a busy machine's CPU would signal.
    settings='{"setup": {"done": true}, "calm": {"cpuPercent": 1000}}'
    as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    chmod 711 "$work"
  fi
  for i in "${!binaries[@]}"; do
    home="$work/$i"
    mkdir -p "$home/home" "$home/tolvar"
    printf '%s\n' "$settings" >"$home/tolvar/config.json"
    [ -z "$defaults" ] || { chown -R nobody:nogroup "$home"; chmod 755 "$home"; }
    "${as[@]}" env HOME="$home/home" TOLVAR_HOME="$home/tolvar" TOLVAR_NO_MENU=1 "${binaries[$i]}" >"$home/out.log" 2>&1 &
    helpers+=($!)
  done
fi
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
# Each measured process's share of a core (%) in each window: shares[process,window].
declare -A shares=()
measure_windows() {
  local rep i t0 t1
  for ((rep = 0; rep < repetitions; rep++)); do
    read -r -a t0 <<<"$(cpu_ns "${measured[@]}")"
    sleep "$seconds"
    read -r -a t1 <<<"$(cpu_ns "${measured[@]}")"
    for i in "${!measured[@]}"; do
      shares[$i,$rep]=$(awk -v a="${t0[$i]}" -v b="${t1[$i]}" -v s="$seconds" 'BEGIN { printf "%.5f", 100 * (b - a) / 1e9 / s }')
    done
  done
}
echo "$(nproc) processors; load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"

# ---- -d: the disk watcher's cost between rounds, its inotify watches and the memory of a round ----
memory_lines() { grep -c '^PROFILE memory after disk round' "$1" || true; }
# Resident and anonymous resident memory in MiB.
rss_anon() { awk '/^VmRSS:/ { r = $2 } /^RssAnon:/ { a = $2 } END { printf "%.2f %.2f", r / 1024, a / 1024 }' "/proc/$1/status"; }
# The watches of all the process's inotify descriptors, and of its largest one.
inotify_watches() {
  local fd n all=0 largest=0
  for fd in /proc/"$1"/fd/*; do
    [ "$(readlink "$fd" 2>/dev/null)" = "anon_inode:inotify" ] || continue
    n=$(grep -c '^inotify wd:' "/proc/$1/fdinfo/${fd##*/}" 2>/dev/null || true)
    all=$((all + n))
    [ "$n" -le "$largest" ] || largest=$n
  done
  echo "$all $largest"
}
alive() {
  local k
  for k in "${!helpers[@]}"; do
    kill -0 "${helpers[$k]}" 2>/dev/null && continue
    echo "${names[$k]} ended early; its output:" >&2
    tail -20 "$(log_of "$k")" >&2
    exit 1
  done
}
# A helper's folder by its place among the helpers: tolvar i, watcher on (even) or off (odd).
folder_of() { echo "$work/$(($1 / 2))-$([ $(($1 % 2)) -eq 0 ] && echo on || echo off)"; }
log_of() { echo "$(folder_of "$1")/out.log"; }
# Waits until every helper with the watcher holds `count` round memory lines (or the deadline).
wait_rounds() {
  local count=$1 deadline=$(($(date +%s) + $2)) k done
  while :; do
    alive
    done=1
    for ((k = 0; k < ${#helpers[@]}; k += 2)); do
      [ "$(memory_lines "$(log_of "$k")")" -ge "$count" ] || done=""
    done
    [ -z "$done" ] || return 0
    [ "$(date +%s)" -lt "$deadline" ] || { echo "no round $count within $2 s" >&2; exit 1; }
    sleep 1
  done
}

if [ -n "$folders" ]; then
  echo "first round due ${roundDelay}s after the start (TOLVAR_DISK_DELAY); resident memory read 5 s before it"
  sleep $((roundDelay > 5 ? roundDelay - 5 : 0))
  alive
  declare -A memBefore=() memAfter=() memSecond=()
  for k in "${!helpers[@]}"; do memBefore[$k]=$(rss_anon "${helpers[$k]}"); done
  began=$(date +%s)
  wait_rounds 1 1800
  filed=$(date +%s)
  echo "first round filed $((filed - began - 5)) s after it was due; 10 s more for what follows it"
  sleep 10  # the report filed, the Trash housekeeping and the installers' look after the round
  for k in "${!helpers[@]}"; do memAfter[$k]=$(rss_anon "${helpers[$k]}"); done

  echo
  echo "between rounds: $repetitions windows of ${seconds}s"
  measure_windows
  alive
  for ((k = 0; k < ${#helpers[@]}; k += 2)); do
    [ "$(memory_lines "$(log_of "$k")")" -eq 1 ] || echo "note: ${names[$k]} filed another round during the windows"
  done
  printf '%-44s %10s %18s %8s %10s %9s\n' "process" "% of core" "(min..max)" "RSS MiB" "on vs off" "vs peer"
  for i in "${!measured[@]}"; do
    values=() vsOff=() vsPeer=()
    for ((rep = 0; rep < repetitions; rep++)); do
      values+=("${shares[$i,$rep]}")
      [ -z "$peer" ] || vsPeer+=("$(ratio "${shares[$i,$rep]}" "${shares[$((${#measured[@]} - 1)),$rep]}")")
      if [ "$i" -lt ${#helpers[@]} ] && [ $((i % 2)) -eq 0 ]; then
        vsOff+=("$(ratio "${shares[$i,$rep]}" "${shares[$((i + 1)),$rep]}")")
      fi
    done
    m=$(printf '%s\n' "${values[@]}" | median)
    lo=$(printf '%s\n' "${values[@]}" | sort -g | head -1)
    hi=$(printf '%s\n' "${values[@]}" | sort -g | tail -1)
    o="-"
    [ ${#vsOff[@]} -eq 0 ] || o=$(printf '%s\n' "${vsOff[@]}" | median)
    p="-"
    [ -z "$peer" ] || p=$(printf '%s\n' "${vsPeer[@]}" | median)
    printf '%-44s %10.4f %18s %8s %10s %9s\n' "${names[$i]}" "$m" "($lo..$hi)" "$(rss_mib "${measured[$i]}")" "$o" "$p"
  done
  echo "(goal: on vs off at most 1.2; medians of the per-window ratios)"

  # The kernel's own cost of a watch (INOTIFY_WATCH_COST: its mark and the inode it pins) is what
  # it sizes the default max_user_watches by: 1 % of memory over that cost. Where the limit was set
  # by hand or clamped, the usual figure of 1 KiB on 64-bit stands in.
  limit=$(cat /proc/sys/fs/inotify/max_user_watches)
  memory=$(awk '/^MemTotal:/ { print $2 * 1024 }' /proc/meminfo)
  if [ "$limit" -gt 8192 ] && [ "$limit" -lt 1048576 ]; then
    cost=$(awk -v m="$memory" -v l="$limit" 'BEGIN { printf "%.0f", m / 100 / l }')
    costWhy="1 % of memory / max_user_watches $limit: the kernel's own cost of a watch, its mark and the inode it pins"
  else
    cost=1024
    costWhy="max_user_watches $limit was set by hand: the usual 1 KiB a watch on 64-bit"
  fi
  echo
  echo "inotify watches (${cost} bytes a watch: $costWhy)"
  printf '%-44s %9s %14s %16s\n' "helper" "watches" "largest set" "kernel MiB"
  for k in "${!helpers[@]}"; do
    read -r all largest <<<"$(inotify_watches "${helpers[$k]}")"
    printf '%-44s %9s %14s %16s\n' "${names[$k]}" "$all" "$largest" \
      "$(awk -v n="$all" -v c="$cost" 'BEGIN { printf "%.2f", n * c / 1048576 }')"
  done
  read -r all largest <<<"$(inotify_watches "${helpers[0]}")"
  echo "the folder watch covers $largest of the home's $(find "$work/home" -type d | wc -l) folders (with the home itself)"

  # A second round, asked as the menu asks it (no sooner than 300 s after the first was filed).
  # It also starts a drill, whose worker the helper ends within its time limit.
  untilAsked=$((filed + 300 - $(date +%s) + 5))
  [ "$untilAsked" -le 0 ] || { echo; echo "waiting ${untilAsked}s to ask a second round"; sleep "$untilAsked"; }
  for ((k = 0; k < ${#helpers[@]}; k += 2)); do
    spool="$(folder_of "$k")/tolvar/commands"
    printf 'bench' >"$spool/.sending-bench" && mv "$spool/.sending-bench" "$spool/measuredisk"
  done
  wait_rounds 2 1800
  sleep 10
  for k in "${!helpers[@]}"; do memSecond[$k]=$(rss_anon "${helpers[$k]}"); done
  # The drill is filed (a result, or the warning that it did not finish) within its budget and the
  # grace, 60 s, once its worker has ended: nothing of it is left when the helpers are ended.
  for ((k = 0; k < ${#helpers[@]}; k += 2)); do
    for ((t = 0; t < 120; t++)); do
      grep -q '^PROFILE drill:' "$(log_of "$k")" && break
      grep -q "the look at what grew didn't finish" "$(folder_of "$k")/tolvar/logs/events.log" 2>/dev/null && break
      sleep 1
    done
  done
  echo
  echo "resident memory, MiB: VmRSS (RssAnon); goal: after a round within 2 MiB of before. The round's"
  echo "PROFILE line reads the footprint (RssAnon + VmSwap); VmRSS also holds the program's own file pages"
  printf '%-44s %15s %15s %15s %10s %11s\n' "helper" "before round 1" "after round 1" "after round 2" \
    "1st: VmRSS" "(RssAnon)"
  for k in "${!helpers[@]}"; do
    read -r r0 a0 <<<"${memBefore[$k]}"
    read -r r1 a1 <<<"${memAfter[$k]}"
    read -r r2 a2 <<<"${memSecond[$k]}"
    printf '%-44s %15s %15s %15s %10s %11s\n' "${names[$k]}" "$r0 ($a0)" "$r1 ($a1)" "$r2 ($a2)" \
      "$(awk -v a="$r1" -v b="$r0" 'BEGIN { printf "%+.2f", a - b }')" \
      "($(awk -v a="$a1" -v b="$a0" 'BEGIN { printf "%+.2f", a - b }'))"
  done
  for ((k = 0; k < ${#helpers[@]}; k += 2)); do
    echo "${names[$k]}:"
    grep -h '^PROFILE \(memory after disk round\|disk:\|cards:\|drill:\)' "$(log_of "$k")" | sed 's/^/  /'
  done
  echo "the brain queue's CPU by step over the last minute (PROFILE):"
  for k in "${!helpers[@]}"; do
    echo "  ${names[$k]}: $(grep -h '^PROFILE .* ms' "$(log_of "$k")" | tail -1 | cut -c9-)"
  done
  exit 0
fi
for extra in $levels; do
  sleep_until "$extra"
  # Past start-up, the reading that meets the new processes for the first time and the two that
  # find them asleep (from then on they rest: read in their turn only): the idle state.
  sleep 130
  measure_windows
  echo
  echo "+$extra sleeping processes ($(ls -d /proc/[0-9]* 2>/dev/null | wc -l) in all), load average $(cut -d' ' -f1-3 /proc/loadavg)"
  printf '%-40s %10s %16s %9s %20s %7s %10s %9s\n' "process" "% of core" "(min..max)" "interval" \
    "RSS MiB (file+anon)" "threads" "vs peer" "vs first"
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
    printf '%-40s %10.4f %16s %9s %20s %7s %10s %9s\n' "${names[$i]}" "$m" "($lo..$hi)" "$interval" \
      "$(rss_split "${measured[$i]}")" "$(threads_of "${measured[$i]}")" "$p" "$f"
  done
done
echo
echo "(medians of $repetitions windows of ${seconds}s per row; ratios are medians of the per-window ratios)"
