# Sourced by bench/helper_idle.sh and scripts/hot-functions.
# The generated home of -d: a git repository with worktrees that a coding session names (as the
# disk round finds them), then folders up to the count, breadth and depth as on a developer's
# computer; an empty file in most leaves.
# generate_home HOME FOLDERS
generate_home() {
  local home=$1 repo="$1/src/shop" i
  mkdir -p "$home"
  git init -q -b main "$repo"
  git -C "$repo" -c user.name=b -c user.email=b@example.invalid commit -q --allow-empty -m first
  printf 'node_modules/\n' >"$repo/.gitignore"
  for i in 1 2; do git -C "$repo" worktree add -q -b "t$i" "$home/src/shop-wt/t$i"; done
  mkdir -p "$home/.claude/projects/-shop"
  printf '{"type":"user","cwd":"%s","message":{"role":"user","content":"work"}}\n' "$home/src/shop-wt/t1" \
    >"$home/.claude/projects/-shop/s1.jsonl"
  python3 "$(dirname "${BASH_SOURCE[0]}")/generated_home.py" "$home" "$2"
}
