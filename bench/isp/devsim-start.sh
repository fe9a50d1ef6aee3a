# Sourced by bench/isp/run: starts qorbin-devsim in the background with a
# control pipe and sets DEVSIM_PORT to its pty.
#   start_devsim <model-args> <line-rate> <work folder>
start_devsim() {
  local args=$1 rate=$2 dir=$3
  mkfifo "$dir/devsim.in"
  # shellcheck disable=SC2086
  "$devsim" $args --line-rate "$rate" --no-link <"$dir/devsim.in" >"$dir/devsim.out" 2>"$dir/devsim.err" &
  DEVSIM_PID=$!
  exec {DEVSIM_CONTROL}>"$dir/devsim.in"   # keeps its standard input open
  for _ in $(seq 100); do
    grep -q '^pty=' "$dir/devsim.out" 2>/dev/null && break
    sleep 0.1
  done
  DEVSIM_PORT=$(sed -n 's/^pty=\([^ ]*\).*/\1/p' "$dir/devsim.out" | head -1)
  [ -n "$DEVSIM_PORT" ] || { echo "qorbin-devsim did not start" >&2; cat "$dir/devsim.err" >&2; exit 1; }
}
stop_devsim() {
  echo quit >&"$DEVSIM_CONTROL" 2>/dev/null || true
  exec {DEVSIM_CONTROL}>&-
  wait "$DEVSIM_PID" 2>/dev/null || true
}
