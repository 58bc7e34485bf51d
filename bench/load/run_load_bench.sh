#!/usr/bin/env bash
# Loading a 200 KB file (204,800 bytes) into the PIN pad through a line paced
# at 115,200 bit/s (10 bits a byte: 11,520 bytes/s each way): the real molvex
# loads "LOGO.BMP" at the start of a purchase, pinpad-sim plays the PIN pad,
# paced_relay is the line between them.
#
# The load's time is taken by the PIN pad (its transcript: the first request
# of the load to the end of the last portion, on the monotonic clock). The
# payload over that time is held against the line rate the relay really
# achieved while bytes were waiting (normally 11,520 bytes/s): "line" is that
# figure. The relay also names, for every silence of the line, the side that
# was being waited for; "molvex" leaves out of the time the silences spent
# waiting for the simulated PIN pad and the relay's own late hand-overs (a busy
# machine stretches both, and neither is molvex's doing) and holds the payload
# against the nominal rate: what is left is the line's own time and the time
# the line waited for molvex. The thresholds (fast 97 %, standard 65 %) apply
# to "molvex"; on an idle machine both figures agree within a few tenths.
# Medians of the runs.
#
# Usage: run_load_bench.sh <build folder> [runs]   (a build without sanitizers)
set -euo pipefail
BUILD=${1:?build folder}
RUNS=${2:-3}
BIN=$BUILD/bin
HERE=$(cd "$(dirname "$0")" && pwd)
SIZE=204800
NOMINAL=11520
WORK=$(mktemp -d)
SIM=
RELAY=
stop_peers() {
  for pid in $RELAY $SIM; do kill "$pid" 2>/dev/null || true; done
  for pid in $RELAY $SIM; do wait "$pid" 2>/dev/null || true; done
  SIM=; RELAY=
}
cleanup() {
  stop_peers
  rm -rf "$WORK"
}
trap cleanup EXIT

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
field() { sed -n "s/.* $1=\([0-9.]*\).*/\1/p" | head -1; }

# One run; appends "<seconds> <line rate> <line %> <molvex %> <waits for molvex, PIN pad, relay in ms>" to $WORK/$1.
run_once() {
  local protocol=$1 dir=$WORK/$1-$2
  mkdir -p "$dir/sim" "$dir/lock"
  cp "$BIN/molvex" "$dir/molvex"
  printf 'LockPath=%s/lock/\nComPort=9\nNewProtocol=1\nSpeed=115200\nEnableUSB=0\n' "$dir" > "$dir/pinpad.ini"
  python3 -c "import sys; sys.stdout.buffer.write(bytes((i % 251 + 9) & 0xFF for i in range($SIZE)))" > "$dir/LOGO.BMP"
  "$BIN/pinpad-sim" --scenario "$HERE/$protocol.scn" --pty "$dir/sim" --transcript "$dir/pinpad.txt" \
    > "$dir/sim.out" 2>&1 &
  SIM=$!
  for _ in $(seq 500); do [ -e "$dir/sim/ttyS99" ] && break; sleep 0.01; done
  "$BIN/paced_relay" "$dir/ttyS99" "$(readlink "$dir/sim/ttyS99")" 115200 "$dir/gaps.txt" > "$dir/relay.out" 2>&1 &
  RELAY=$!
  for _ in $(seq 500); do [ -e "$dir/ttyS99" ] && break; sleep 0.01; done
  if ! (cd "$dir" && ./molvex 1 10000 > molvex.out 2>&1); then
    stop_peers
    echo "molvex failed: $(cat "$dir/molvex.out")" >&2
    tail -n 20 "$dir"/*.log "$dir/pinpad.txt" "$dir/sim.out" >&2 2>/dev/null || true
    return 1
  fi
  stop_peers
  local begin end rate
  if [ "$protocol" = fast ]; then
    begin=$(grep '^fast-file-info ' "$dir/pinpad.txt" | field at)
    end=$(grep "^fast-load-end F:LOGO.BMP status=0 length=$SIZE " "$dir/pinpad.txt" | field at)
  else
    begin=$(grep '^pc-file-open F:LOGO.BMP' "$dir/pinpad.txt" | field at)
    end=$(grep "^pc-file-close F:LOGO.BMP length=$SIZE " "$dir/pinpad.txt" | field at)
  fi
  [ -n "$begin" ] && [ -n "$end" ] || { echo "no whole $protocol load in $dir/pinpad.txt" >&2; return 1; }
  rate=$(grep '^to-pinpad ' "$dir/relay.out" | field achieved_bytes_per_s)
  awk -v b="$begin" -v e="$end" -v r="${rate:-0}" -v n=$SIZE -v nominal=$NOMINAL '
    function clip(x0, x1) { if (x0 < lo) x0 = lo; if (x1 > hi) x1 = hi; return x1 > x0 ? x1 - x0 : 0 }
    BEGIN { lo = b * 1e6; hi = e * 1e6 }
    $1 == "gap" && $2 == "pinpad" { pinpad += clip($3, $4) }
    $1 == "gap" && $2 == "pc" { pc += clip($3, $4) }
    $1 == "late" && $2 >= lo && $2 <= hi { late += $3 }
    END {
      s = (e - b) / 1000; if (r <= 0 || r > nominal) r = nominal
      own = s - (pinpad + late) / 1e9
      printf "%.3f %.1f %.2f %.2f %.0f %.0f %.0f\n", s, r, 100 * n / s / r, 100 * n / own / nominal, pc / 1e6, pinpad / 1e6, late / 1e6
    }' "$dir/gaps.txt" >> "$WORK/$protocol"
}

column() { awk -v c="$2" '{print $c}' "$WORK/$1"; }

status=0
for protocol in fast std; do
  : > "$WORK/$protocol"
  for i in $(seq "$RUNS"); do run_once "$protocol" "$i"; done
  own=$(median $(column $protocol 4))
  need=$([ "$protocol" = fast ] && echo 97 || echo 65)
  printf '%-4s %d bytes: %.3f s; line %.1f bytes/s; %.2f %% of line rate, molvex %.2f %% (need %d %%)\n' \
    "$protocol" $SIZE "$(median $(column $protocol 1))" "$(median $(column $protocol 2))" \
    "$(median $(column $protocol 3))" "$own" "$need"
  printf '     waits: for molvex %s ms, for the PIN pad %s ms, relay late %s ms; runs: line %s; molvex %s\n' \
    "$(median $(column $protocol 5))" "$(median $(column $protocol 6))" "$(median $(column $protocol 7))" \
    "$(column $protocol 3 | tr '\n' ' ')" "$(column $protocol 4 | tr '\n' ' ')"
  awk -v e="$own" -v n="$need" 'BEGIN { exit !(e >= n) }' || status=1
done
exit $status
