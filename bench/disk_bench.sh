#!/usr/bin/env bash
# `tolvar disk` on a generated home of about 500,000 entries (package caches that are known
# spots, and a repository whose worktrees hold node_modules, found through a coding session),
# cold (no saved sizes) and warm (right after, from the saved sizes), beside `du -s` and
# `gdu -np` of the same home (gdu: scripts/setup --bench), all in one run. Reports the medians
# and the ratios. Goals: cold at most du -s's time; warm at most a tenth of cold.
#
#   bench/disk_bench.sh [-n entries] [-r repetitions] [tolvar]
#
# The home, the helper's home and everything made here live in one temp folder, removed at the
# end; `tolvar disk` changes nothing but its own size cache there.
set -euo pipefail

entries=500000
repetitions=3
while getopts "n:r:" opt; do
  case $opt in
    n) entries=$OPTARG ;;
    r) repetitions=$OPTARG ;;
    *) sed -n '7p' "$0" >&2; exit 64 ;;
  esac
done
shift $((OPTIND - 1))
binary=${1:-"$(dirname "$0")/../build/tolvard/tolvar"}
binary=$(realpath "$binary")
command -v gdu >/dev/null || { echo "disk_bench: gdu is missing (scripts/setup --bench)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM HUP
home="$work/home"
tolvar_home="$work/tolvar"
mkdir -p "$home" "$tolvar_home"

# Worktrees first (git needs them made before their node_modules), then the entries.
repo="$home/src/shop"
git init -q -b main "$repo"
git -C "$repo" -c user.name=b -c user.email=b@example.invalid commit -q --allow-empty -m first
printf 'node_modules/\n' > "$repo/.gitignore"
trees=4
for i in $(seq 1 $trees); do git -C "$repo" worktree add -q -b "t$i" "$home/src/shop-wt/t$i"; done
mkdir -p "$home/.claude/projects/-shop"
printf '{"type":"user","cwd":"%s","message":{"role":"user","content":"work"}}\n' "$home/src/shop-wt/t1" \
  > "$home/.claude/projects/-shop/s1.jsonl"

python3 - "$home" "$entries" "$trees" <<'PY'
import os, sys
home, total, trees = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
# Shares of the entries: three package caches (known spots) and the worktrees' node_modules.
places = [(".cache/pip", 0.3), (".npm/_cacache", 0.3), (".gradle/caches", 0.2)]
places += [(f"src/shop-wt/t{i}/node_modules", 0.2 / trees) for i in range(1, trees + 1)]
made = 0
for place, share in places:
    count = int(total * share)
    root = os.path.join(home, place)
    for n in range(count):
        if n % 100 == 0:
            folder = os.path.join(root, f"{n // 10000:03d}", f"{n // 100:05d}")
            os.makedirs(folder, exist_ok=True)
            made += 1
            continue
        with open(os.path.join(folder, f"f{n}"), "wb") as f:
            if n % 10 == 1:  # one file in ten takes a block
                f.write(b"x" * 100)
        made += 1
print(f"generated {made} entries under {home}", file=sys.stderr)
PY

now_s() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
timed() {
  local start end
  start=$(now_s)
  "$@" >/dev/null 2>&1 || true
  end=$(now_s)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", b - a }'
}
run_disk() { env -i PATH=/usr/bin:/bin HOME="$home" TOLVAR_HOME="$tolvar_home" LANG=C "$binary" disk; }

du_t=() gdu_t=() cold_t=() warm_t=() cold_walks="" warm_walks=""
for r in $(seq 1 "$repetitions"); do
  du_t+=("$(timed du -s "$home")")
  gdu_t+=("$(timed gdu -np "$home")")
  rm -f "$tolvar_home/disk-sizes.json"
  cold_t+=("$(timed run_disk)")
  warm_t+=("$(timed run_disk)")
done
rm -f "$tolvar_home/disk-sizes.json"
cold_walks=$(run_disk | grep -o '([0-9]* folders walked' | tr -dc 0-9)
warm_walks=$(run_disk | grep -o '([0-9]* folders walked' | tr -dc 0-9)

du_m=$(printf '%s\n' "${du_t[@]}" | median)
gdu_m=$(printf '%s\n' "${gdu_t[@]}" | median)
cold_m=$(printf '%s\n' "${cold_t[@]}" | median)
warm_m=$(printf '%s\n' "${warm_t[@]}" | median)
printf 'entries %s, %s runs each (medians, seconds)\n' "$entries" "$repetitions"
printf '  du -s           %8.3f\n' "$du_m"
printf '  gdu -np         %8.3f\n' "$gdu_m"
printf '  tolvar disk cold %7.3f  (%s folders walked)\n' "$cold_m" "$cold_walks"
printf '  tolvar disk warm %7.3f  (%s folders walked)\n' "$warm_m" "$warm_walks"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
verdict() { awk -v r="$1" -v g="$2" 'BEGIN { print (r <= g ? "met" : "MISSED") }'; }
cold_du=$(ratio "$cold_m" "$du_m")
warm_cold=$(ratio "$warm_m" "$cold_m")
printf 'cold / du -s   %s (goal: at most 1)   %s\n' "$cold_du" "$(verdict "$cold_du" 1)"
printf 'cold / gdu -np %s\n' "$(ratio "$cold_m" "$gdu_m")"
printf 'warm / cold    %s (goal: at most 0.1) %s\n' "$warm_cold" "$(verdict "$warm_cold" 0.1)"
