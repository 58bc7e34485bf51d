#!/usr/bin/env bash
# Link-noise campaign: purchases over a line that loses or corrupts bytes.
#
# Each purchase of 100.00 runs the real molvex against the PIN pad simulator
# through scripts/noise_relay.py, which drops or flips a bit in RATE of the
# bytes in each direction. Every purchase must either complete or end with a
# result code in a complete response file, within the bound, without a crash
# (an exit other than 0 or 99), and the PIN pad must never receive the
# purchase request twice.
#
# Purchases run JOBS at a time, each in a folder of its own with its own line
# (they mostly wait on the line). --keep keeps every folder, with the port
# logs (PinpadLog=2) and the PIN pad's transcript; failed ones are always kept.
#
# Usage: scripts/link-noise.sh [--build DIR] [--runs N] [--rate R] [--bound S]
#                              [--jobs J] [--keep]
#   defaults: build/plain, 200 purchases, 0.01, 200 s per purchase, 4 jobs
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$ROOT/build/plain
RUNS=200
RATE=0.01
BOUND=200
JOBS=4
KEEP=0
while [ $# -gt 0 ]; do
  case "$1" in
    --build) BUILD=$(cd "$2" && pwd); shift 2 ;;
    --runs) RUNS=$2; shift 2 ;;
    --rate) RATE=$2; shift 2 ;;
    --bound) BOUND=$2; shift 2 ;;
    --jobs) JOBS=$2; shift 2 ;;
    --keep) KEEP=1; shift ;;
    -h|--help) sed -n '2,18p' "$0"; exit 0 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
MOLVEX=$BUILD/bin/molvex
SIM=$BUILD/bin/pinpad-sim
SCENARIO=$ROOT/tools/pinpad-sim/scenarios/purchase-approved.scn
for tool in "$MOLVEX" "$SIM"; do [ -x "$tool" ] || { echo "missing $tool" >&2; exit 2; }; done

SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/link-noise.XXXXXX")
cleanup() {
  pkill -TERM -P $$ 2>/dev/null
  wait 2>/dev/null
  if [ "$KEEP" = 1 ]; then echo "kept $SCRATCH"; else rm -rf "$SCRATCH"; fi
}
trap cleanup EXIT

# One purchase in its own folder; prints "run status code seconds fault".
purchase() {
  local run=$1 dir=$SCRATCH/run-$1 sim_pid relay_pid
  mkdir -p "$dir/lock" "$dir/sim"
  cp "$MOLVEX" "$dir/molvex"
  printf 'LockPath=%s/lock/\nComPort=9\nNewProtocol=1\nSpeed=115200\nEnableUSB=0\nPinpadLog=2\n' "$dir" > "$dir/pinpad.ini"
  "$SIM" --scenario "$SCENARIO" --pty "$dir/sim" --transcript "$dir/pinpad.txt" > /dev/null 2> "$dir/pinpad.err" &
  sim_pid=$!
  for _ in $(seq 500); do [ -L "$dir/sim/ttyS99" ] && break; sleep 0.01; done
  python3 "$ROOT/scripts/noise_relay.py" "$dir/ttyS99" "$dir/sim/ttyS99" "$RATE" "$run" > "$dir/relay.txt" 2>&1 &
  relay_pid=$!
  for _ in $(seq 500); do [ -L "$dir/ttyS99" ] && break; sleep 0.01; done

  local began took status
  began=$(date +%s)
  (cd "$dir" && timeout -s KILL "$BOUND" ./molvex 1 10000 > "$dir/out.txt" 2>&1)
  status=$?
  took=$(( $(date +%s) - began ))
  kill "$relay_pid" "$sim_pid" 2>/dev/null
  wait "$relay_pid" "$sim_pid" 2>/dev/null

  local fault="" requests code
  requests=$(grep -c '^request tlv op=1 ' "$dir/pinpad.txt" 2>/dev/null)
  if [ "$status" -ne 0 ] && [ "$status" -ne 99 ]; then
    fault="exit $status"
  elif [ ! -f "$dir/e" ] || [ "$(grep -c $'\r$' "$dir/e")" != 32 ]; then
    fault="no complete response file"
  elif [ "${requests:-0}" -gt 1 ]; then
    fault="the purchase reached the PIN pad $requests times"
  fi
  code=$(head -1 "$dir/e" 2>/dev/null | cut -d, -f1)
  echo "$run $status ${code:-none} $took ${fault:-ok}"
  [ "$KEEP" = 1 ] || [ -n "$fault" ] || rm -rf "$dir"
}
export -f purchase
export SCRATCH MOLVEX SIM SCENARIO ROOT RATE BOUND KEEP

START=$(date +%s)
seq 1 "$RUNS" | xargs -P "$JOBS" -I{} bash -c 'purchase {}' > "$SCRATCH/results.txt"
awk -v runs="$RUNS" -v secs=$(( $(date +%s) - START )) '
  $5 != "ok" { failed++; f = $0; sub(/^[^ ]+ [^ ]+ [^ ]+ [^ ]+ /, "", f); print "FAIL purchase " $1 ": " f; next }
  $2 == 0 { approved++ }
  $2 != 0 { refused++; codes[$3]++ }
  { if ($4 > longest) longest = $4 }
  END {
    for (c in codes) summary = summary " " c ":" codes[c]
    printf "purchases: %d, approved: %d, ended with a code: %d (%s), failed: %d, longest %d s, %d s in all\n",
      runs, approved, refused, substr(summary, 2), failed, longest, secs
    exit failed > 0
  }' "$SCRATCH/results.txt"
