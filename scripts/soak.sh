#!/usr/bin/env bash
# Soak: many operations in a row in one cash desk folder, each a real molvex
# run against a PIN pad scenario, cycling through purchases, declines,
# refunds, cancellations, totals, a lost answer restored with operation 52 and
# a power loss restored with operation 12. At the end: the lock is free, no
# temporary file is left, the folder holds no more files than after the first
# round, and the peak memory of a run has not grown (first round against last).
#
# Usage: scripts/soak.sh [--build DIR] [--runs N]   (defaults: build/plain, 10000)
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$ROOT/build/plain
RUNS=10000
while [ $# -gt 0 ]; do
  case "$1" in
    --build) BUILD=$(cd "$2" && pwd); shift 2 ;;
    --runs) RUNS=$2; shift 2 ;;
    -h|--help) sed -n '2,9p' "$0"; exit 0 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
MOLVEX=$BUILD/bin/molvex
SIM=$BUILD/bin/pinpad-sim
for tool in "$MOLVEX" "$SIM" /usr/bin/time; do [ -x "$tool" ] || { echo "missing $tool" >&2; exit 2; }; done
SHIPPED=$ROOT/tools/pinpad-sim/scenarios
OFTESTS=$ROOT/tests/e2e/payment/scenarios

# scenario|arguments|expected exit|preparation
CASES=(
  "$SHIPPED/purchase-approved.scn|1 10000|0|"
  "$SHIPPED/purchase-declined.scn|1 10000|99|"
  "$SHIPPED/refund.scn|3 10000|0|"
  "$SHIPPED/cancellation.scn|8 10000|0|"
  "$SHIPPED/totals.scn|7|0|"
  "$SHIPPED/tagged-answer.scn|1 10000|0|"
  "$OFTESTS/lost-answer.scn|1 10000|0|"
  "$OFTESTS/restore-succeeds.scn|1 10000|0|power-loss"
)

DIR=$(mktemp -d "${TMPDIR:-/tmp}/soak.XXXXXX")
SIM_PID=
cleanup() {
  [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$DIR"
}
trap cleanup EXIT
mkdir -p "$DIR/lock"
cp "$MOLVEX" "$DIR/molvex"
printf 'LockPath=%s/lock/\nComPort=9\nNewProtocol=1\nSpeed=115200\nEnableUSB=0\n' "$DIR" > "$DIR/pinpad.ini"

failed=0
first_rss=()
last_rss=()
files_after_round=0
START=$(date +%s)
for run in $(seq 0 $((RUNS - 1))); do
  IFS='|' read -r scenario args want prep <<< "${CASES[$((run % ${#CASES[@]}))]}"
  if [ "$prep" = power-loss ]; then printf '\x10\x27\x00\x00\x2b\x1a\x00\x00\x01\x00\x00\x00' > "$DIR/SESS.D"; fi
  rm -f "$DIR/ttyS99"
  "$SIM" --scenario "$scenario" --pty "$DIR" > /dev/null 2> "$DIR/pinpad.err" &
  SIM_PID=$!
  for _ in $(seq 500); do [ -L "$DIR/ttyS99" ] && break; sleep 0.01; done
  # shellcheck disable=SC2086
  (cd "$DIR" && /usr/bin/time -f %M -o "$DIR/rss.txt" timeout -s KILL 300 ./molvex $args > "$DIR/out.txt" 2>&1)
  status=$?
  wait "$SIM_PID"
  played=$?
  SIM_PID=
  rss=$(tail -1 "$DIR/rss.txt")
  if [ "$status" != "$want" ] || [ "$played" != 0 ]; then
    failed=$((failed + 1))
    echo "FAIL run $run ($(basename "$scenario") $args): exit $status, PIN pad $played: $(tail -1 "$DIR/pinpad.err")"
  fi
  if [ $run -lt 100 ]; then first_rss+=("$rss"); fi
  if [ $run -ge $((RUNS - 100)) ]; then last_rss+=("$rss"); fi
  if [ $run -eq $((${#CASES[@]} - 1)) ]; then files_after_round=$(ls -A "$DIR" | wc -l); fi
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
rss_first=$(median "${first_rss[@]}")
rss_last=$(median "${last_rss[@]}")
files_end=$(ls -A "$DIR" | wc -l)
leftovers=$(find "$DIR" -maxdepth 1 -name '*~' | wc -l)
lock=free
flock -n -x "$DIR/lock/kvto-tarn-main.lock" true 2>/dev/null || lock=held
echo "runs: $RUNS, failed: $failed, peak memory median ${rss_first} KB first 100 runs, ${rss_last} KB last 100," \
  "files ${files_after_round} after one round and ${files_end} at the end, temporaries left: $leftovers, lock $lock," \
  "$(( $(date +%s) - START )) s"
[ $failed -eq 0 ] && [ "$lock" = free ] && [ "$leftovers" -eq 0 ] && [ "$files_end" -le "$files_after_round" ] &&
  [ "$rss_last" -le $((rss_first + rss_first / 10)) ]
