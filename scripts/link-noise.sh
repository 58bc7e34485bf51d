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
# Usage: scripts/link-noise.sh [--build DIR] [--runs N] [--rate R] [--bound S]
#   defaults: build/plain, 200 purchases, 0.01, 200 s per purchase
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$ROOT/build/plain
RUNS=200
RATE=0.01
BOUND=200
while [ $# -gt 0 ]; do
  case "$1" in
    --build) BUILD=$(cd "$2" && pwd); shift 2 ;;
    --runs) RUNS=$2; shift 2 ;;
    --rate) RATE=$2; shift 2 ;;
    --bound) BOUND=$2; shift 2 ;;
    -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
MOLVEX=$BUILD/bin/molvex
SIM=$BUILD/bin/pinpad-sim
SCENARIO=$ROOT/tools/pinpad-sim/scenarios/purchase-approved.scn
for tool in "$MOLVEX" "$SIM"; do [ -x "$tool" ] || { echo "missing $tool" >&2; exit 2; }; done

SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/link-noise.XXXXXX")
SIM_PID=
RELAY_PID=
cleanup() {
  [ -n "$RELAY_PID" ] && kill "$RELAY_PID" 2>/dev/null
  [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null
  wait 2>/dev/null
  [ -n "${KEEP_SCRATCH:-}" ] && echo "kept $SCRATCH" || rm -rf "$SCRATCH"
}
trap cleanup EXIT

approved=0
refused=0
failed=0
declare -A codes=()
longest=0
START=$(date +%s)
for run in $(seq 1 "$RUNS"); do
  dir=$SCRATCH/run
  rm -rf "$dir"
  mkdir -p "$dir/lock"
  cp "$MOLVEX" "$dir/molvex"
  printf 'LockPath=%s/lock/\nComPort=9\nNewProtocol=1\nSpeed=115200\nEnableUSB=0\n' "$dir" > "$dir/pinpad.ini"

  mkdir -p "$dir/sim"
  "$SIM" --scenario "$SCENARIO" --pty "$dir/sim" --transcript "$dir/pinpad.txt" > /dev/null 2> "$dir/pinpad.err" &
  SIM_PID=$!
  for _ in $(seq 500); do [ -L "$dir/sim/ttyS99" ] && break; sleep 0.01; done
  python3 "$ROOT/scripts/noise_relay.py" "$dir/ttyS99" "$dir/sim/ttyS99" "$RATE" "$run" > "$dir/relay.txt" 2>&1 &
  RELAY_PID=$!
  for _ in $(seq 500); do [ -L "$dir/ttyS99" ] && break; sleep 0.01; done

  began=$(date +%s)
  (cd "$dir" && timeout -s KILL "$BOUND" ./molvex 1 10000 > "$dir/out.txt" 2>&1)
  status=$?
  took=$(( $(date +%s) - began ))
  [ $took -gt $longest ] && longest=$took
  kill "$RELAY_PID" 2>/dev/null; wait "$RELAY_PID" 2>/dev/null; RELAY_PID=
  kill "$SIM_PID" 2>/dev/null; wait "$SIM_PID" 2>/dev/null; SIM_PID=

  fault=""
  requests=$(grep -c '^request tlv op=1 ' "$dir/pinpad.txt" 2>/dev/null)
  if [ "$status" -ne 0 ] && [ "$status" -ne 99 ]; then
    fault="exit $status after $took s"
  elif [ ! -f "$dir/e" ] || [ "$(grep -c $'\r$' "$dir/e")" != 32 ]; then
    fault="no complete response file"
  elif [ "${requests:-0}" -gt 1 ]; then
    fault="the purchase reached the PIN pad $requests times"
  fi
  code=$(head -1 "$dir/e" 2>/dev/null | cut -d, -f1)
  if [ -n "$fault" ]; then
    failed=$((failed + 1))
    echo "FAIL purchase $run: $fault"
  elif [ "$status" -eq 0 ]; then
    approved=$((approved + 1))
  else
    refused=$((refused + 1))
    codes[$code]=$(( ${codes[$code]:-0} + 1 ))
  fi
done
summary=""
for c in "${!codes[@]}"; do summary+=" $c:${codes[$c]}"; done
echo "purchases: $RUNS, approved: $approved, ended with a code: $refused (${summary# }), failed: $failed," \
  "longest $longest s, $(( $(date +%s) - START )) s in all"
[ $failed -eq 0 ]
