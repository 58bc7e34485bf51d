#!/usr/bin/env bash
# Kill-point campaign: no payment result lost, none charged twice.
#
# Each kind of run is first traced to list every call that writes, renames,
# truncates, syncs or removes a file or sends on the link: a purchase of
# 100.00, a run that restores an interrupted purchase, a purchase answered
# with a short answer, a purchase whose host answer was lost (4322, then
# operation 52), and a purchase with a terminal on TCP. Then, for each of
# these calls, molvex
# is killed right before it (strace injects SIGKILL), the POS tries again with
# the same purchase against a PIN pad that still holds (or never got) the
# payment, and the campaign checks:
#   - no file is left cut: "e" is absent or complete, "SESS.D" 0 or 12 bytes,
#     "pinpad.ini" as it was;
#   - the lock is free after every run;
#   - a result the PIN pad holds is recovered: either the killed run left the
#     complete response file, or the next run fetches it with a status request;
#   - no payment is sent twice: when the PIN pad holds the purchase, the next
#     run sends no new purchase request (the PIN pad's scenario fails if it does).
# A third kind of run loads an optional parameter file at start into a main
# parameter bag that holds values loaded earlier; after a kill at any of its
# calls "EMVM.D" is the old bag or the new one, never missing or cut, and the
# next run ends with the new one.
#
# Usage: scripts/kill-points.sh [--build DIR] [--every K] [--kinds LIST] [--keep]
#   --build DIR   the build folder holding bin/molvex and bin/pinpad-sim
#                 (default build/plain)
#   --every K     only every K-th kill point of each call (a quick sample)
#   --kinds LIST  only these kinds, comma-separated (purchase, restore, short,
#                 lost, ttk, params; default all)
#   --keep        keep the scratch folder of failed points
# Prints one line per failed point and the totals; exit 0 when every point passed.
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$ROOT/build/plain
EVERY=1
KEEP=0
KINDS=purchase,restore,short,lost,ttk,params
while [ $# -gt 0 ]; do
  case "$1" in
    --build) BUILD=$(cd "$2" && pwd); shift 2 ;;
    --every) EVERY=$2; shift 2 ;;
    --kinds) KINDS=$2; shift 2 ;;
    --keep) KEEP=1; shift ;;
    -h|--help) sed -n '2,35p' "$0"; exit 0 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done

MOLVEX=$BUILD/bin/molvex
SIM=$BUILD/bin/pinpad-sim
for tool in "$MOLVEX" "$SIM"; do
  [ -x "$tool" ] || { echo "missing $tool (build it first)" >&2; exit 2; }
done
command -v strace >/dev/null || { echo "strace is not installed (scripts/install-deps.sh)" >&2; exit 2; }
command -v flock >/dev/null || { echo "flock is not installed" >&2; exit 2; }

# The calls after which something on disk or on the link has changed.
SYSCALLS=(write pwrite64 writev rename renameat renameat2 unlink unlinkat fsync fdatasync ftruncate sendto sendmsg)
TRACED=$(IFS=,; echo "${SYSCALLS[*]}")

# A sanitizer build cannot look for leaks under a tracer (the leak check
# itself traces the process); everything else it checks stays on.
TRACED_ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/kill-points.XXXXXX")
SIM_PID=
cleanup() {
  if [ -n "$SIM_PID" ]; then kill "$SIM_PID" 2>/dev/null; wait "$SIM_PID" 2>/dev/null; fi
  rm -rf "$SCRATCH"
}
trap cleanup EXIT

# Scenarios of the PIN pad, one per kind of run.
cat > "$SCRATCH/purchase.scn" <<'EOF'
[pinpad]
expect op=1 form=tlv
print-begin
print text="ОПЛАТА"
print text="ОДОБРЕНО"
print-end
answer code=0 auth=NEW001 rrn=612345678901 slip=0042 terminal=00012345 message="ОДОБРЕНО"
EOF
cat > "$SCRATCH/held.scn" <<'EOF'
[pinpad]
expect-status request-id=${ID} amount=10000
answer code=0 auth=${AUTH} rrn=612345678901 slip=0042 terminal=00012345 message="ОДОБРЕНО"
EOF
cat > "$SCRATCH/unknown.scn" <<'EOF'
[pinpad]
expect-status request-id=${ID} amount=10000
answer-code code=4104
expect op=1 form=tlv
answer code=0 auth=NEW001 rrn=612345678902 slip=0043 terminal=00012345 message="ОДОБРЕНО"
EOF
# A short answer of six bytes approves the purchase: no authorisation code.
cat > "$SCRATCH/short.scn" <<'EOF'
[pinpad]
expect op=1 form=tlv
answer-code code=0
EOF
# The host's answer was lost; operation 52 fetches the approval.
cat > "$SCRATCH/lost.scn" <<'EOF'
[pinpad]
expect op=1 form=tlv
answer-code code=4322
expect op=52
answer code=0 auth=NEW001 rrn=612345678901 slip=0042 terminal=00012345 message="ОДОБРЕНО"
EOF
# The same runs with a terminal on TCP.
cat > "$SCRATCH/ttk-purchase.scn" <<'EOF'
protocol name=ttk
[pinpad]
expect op=1 amount=10000
answer-tagged tag-9B="00" tag-8C="NEW001" tag-98="612345678901" tag-9D="00012345" tag-84="10000"
EOF
cat > "$SCRATCH/ttk-held.scn" <<'EOF'
protocol name=ttk
[pinpad]
expect op=12 request-id=${ID}
answer-tagged tag-9B="00" tag-8C="${AUTH}" tag-98="612345678901" tag-9D="00012345" tag-84="10000"
EOF
cat > "$SCRATCH/ttk-unknown.scn" <<'EOF'
protocol name=ttk
[pinpad]
expect op=12 request-id=${ID}
answer-tagged tag-A5="4104"
expect op=1 amount=10000
answer-tagged tag-9B="00" tag-8C="NEW001" tag-98="612345678902" tag-9D="00012345" tag-84="10000"
EOF

# The lock lives in each folder (the lock folder must be given as an absolute path).
INI="LockPath=@DIR@/lock/
ComPort=9
NewProtocol=1
Speed=115200
EnableUSB=0
"
# The terminal on TCP listens on a port that is free now.
TTK_PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
TTK_INI="PinpadIPAddr=127.0.0.1
PinpadIPPort=$TTK_PORT
"
# A purchase of 100.00 with request 0x1A2B cut off earlier; the PIN pad approved it (OLD001).
INTERRUPTED='\x10\x27\x00\x00\x2b\x1a\x00\x00\x01\x00\x00\x00'

# The protocol of kind $1: ttk for the terminal on TCP, msb for the serial PIN pad.
protocol_of() { if [ "$1" = ttk ]; then echo ttk; else echo msb; fi; }

# pinpad.ini of kind $2 in folder $1.
ini_of() {
  printf '%s' "${INI//@DIR@/$1}"
  if [ "$(protocol_of "$2")" = ttk ]; then printf '%s' "$TTK_INI"; fi
}

# A fresh cash desk folder in $1 for kind $2.
prepare() {
  rm -rf "$1"
  mkdir -p "$1/lock"
  cp "$MOLVEX" "$1/molvex"
  ini_of "$1" "$2" > "$1/pinpad.ini"
  if [ "$2" = restore ]; then printf "$INTERRUPTED" > "$1/SESS.D"; fi
}

# The parameter load: the bag holds DF11 "OLD-VALUE" and DF12 "HOST" from an
# earlier load; OPT0.R brings DF11 "NEW". A command line with no operation
# ends the run right after the load, without a PIN pad.
OLD_BAG='\xdf\x11\x09OLD-VALUE\xdf\x12\x04HOST'
OPTIONAL='\xdf\x11\x03NEW'
NO_OPERATION=200

prepare_params() {
  prepare "$1" purchase
  printf "$OLD_BAG" > "$1/EMVM.D"
  printf "$OPTIONAL" > "$1/OPT0.R"
}

# One run of the parameter load in folder $1, killed before the N-th call $3 ($2) when given.
run_params() {
  local dir=$1 syscall=${2:-} nth=${3:-}
  if [ -n "$syscall" ]; then
    (cd "$dir" && ASAN_OPTIONS=$TRACED_ASAN_OPTIONS strace -f -qq -o /dev/null -e trace="$TRACED" \
      -e inject="$syscall":signal=KILL:when="$nth" ./molvex $NO_OPERATION > "$dir/out.txt" 2>&1) 2> /dev/null
  else
    (cd "$dir" && ASAN_OPTIONS=$TRACED_ASAN_OPTIONS strace -f -qq -o "$dir/trace.txt" -e trace="$TRACED" \
      ./molvex $NO_OPERATION > "$dir/out.txt" 2>&1)
  fi
}

# "EMVM.D" of folder $1 is the old bag or the new one ($NEW_BAG); prints the fault.
check_bag() {
  local bag=$1/EMVM.D
  [ -f "$bag" ] || { echo "EMVM.D is missing"; return 1; }
  cmp -s "$bag" <(printf "$OLD_BAG") && return 0
  cmp -s "$bag" "$NEW_BAG" && return 0
  echo "EMVM.D is cut or mixed ($(stat -c %s "$bag") bytes)"
  return 1
}

# One kill point of the parameter load: call $1, invocation $2.
params_point() {
  local syscall=$1 nth=$2 dir=$SCRATCH/point fault=""
  prepare_params "$dir"
  POINTS=$((POINTS + 1))
  run_params "$dir" "$syscall" "$nth"
  fault=$(check_bag "$dir")
  if [ -z "$fault" ]; then
    # The next start loads again and must end with the new bag.
    (cd "$dir" && ./molvex $NO_OPERATION > "$dir/out2.txt" 2>&1)
    if ! cmp -s "$dir/EMVM.D" "$NEW_BAG"; then fault="the next run did not leave the new bag"; fi
  fi
  if [ -z "$fault" ]; then
    PASSED=$((PASSED + 1))
  else
    FAILED=$((FAILED + 1))
    echo "FAIL params kill before $syscall #$nth: $fault"
    if [ $KEEP -eq 1 ]; then cp -r "$dir" "${TMPDIR:-/tmp}/kill-point-params-$syscall-$nth"; fi
  fi
}

# Starts the PIN pad of scenario $2 in folder $1 (extra --set arguments
# follow); a scenario of a terminal on TCP listens on its port instead.
start_pinpad() {
  local dir=$1 scenario=$2
  shift 2
  rm -f "$dir/ttyS99" "$dir/sim.out"
  if head -1 "$scenario" | grep -q '^protocol name=ttk'; then
    "$SIM" --scenario "$scenario" --tcp "$TTK_PORT" --transcript "$dir/pinpad.txt" "$@" \
      > "$dir/sim.out" 2>> "$dir/pinpad.err" &
    SIM_PID=$!
    for _ in $(seq 500); do grep -q '^ready' "$dir/sim.out" 2>/dev/null && return 0; sleep 0.01; done
    return 1
  fi
  "$SIM" --scenario "$scenario" --pty "$dir" --transcript "$dir/pinpad.txt" "$@" \
    > /dev/null 2>> "$dir/pinpad.err" &
  SIM_PID=$!
  for _ in $(seq 500); do [ -L "$dir/ttyS99" ] && return 0; sleep 0.01; done
  return 1
}

# Waits for the PIN pad's scenario to end (killed when molvex no longer runs it); its exit code.
stop_pinpad() {
  local wait_ticks=${1:-0} status
  for _ in $(seq "$wait_ticks"); do kill -0 "$SIM_PID" 2>/dev/null || break; sleep 0.02; done
  kill "$SIM_PID" 2>/dev/null
  wait "$SIM_PID" 2>/dev/null
  status=$?
  SIM_PID=
  return $status
}

# The request identifier in "SESS.D" of folder $1 as upper-case hexadecimal ("0" for none).
session_id() {
  local f=$1/SESS.D
  if [ ! -f "$f" ] || [ "$(stat -c %s "$f")" -ne 12 ]; then echo 0; return; fi
  printf '%X\n' "$(od -An -tu4 -j4 -N4 "$f" | tr -d ' ')"
}

# Checks left by any run of kind $2 in folder $1; prints the first fault.
check_files() {
  local dir=$1 kind=$2
  if [ -e "$dir/e" ]; then
    local lines
    lines=$(grep -c $'\r$' "$dir/e" 2>/dev/null)
    [ "$lines" = 32 ] || { echo "cut response file ($(stat -c %s "$dir/e") bytes)"; return 1; }
  fi
  if [ -e "$dir/SESS.D" ] && [ "$(stat -c %s "$dir/SESS.D")" -ne 12 ]; then
    echo "cut session file ($(stat -c %s "$dir/SESS.D") bytes)"; return 1
  fi
  [ "$(cat "$dir/pinpad.ini")" = "$(ini_of "$dir" "$kind")" ] || { echo "pinpad.ini changed"; return 1; }
  flock -n -x "$dir/lock/kvto-tarn-main.lock" true 2>/dev/null || { echo "lock still held"; return 1; }
  return 0
}

# The response file's authorisation code (line 4).
auth_of() { sed -n '4p' "$1/e" | tr -d '\r'; }

# The scenario of the PIN pad that holds a purchase (or, with "unknown", that
# does not know the interrupted one), for kind $1.
held_scenario() {
  local prefix=""
  [ "$(protocol_of "$1")" = ttk ] && prefix=ttk-
  echo "$SCRATCH/$prefix${2:-held}.scn"
}

# The authorisation code in the response file of a run of kind $1 that ended
# normally (a short answer carries none).
first_auth() {
  case "$1" in
    restore) echo OLD001 ;;
    short) echo "" ;;
    *) echo NEW001 ;;
  esac
}

# One run of kind $1 in folder $2, killed before the N-th call $4 ($3) when
# given; molvex's exit status.
run_once() {
  local kind=$1 dir=$2 syscall=${3:-} nth=${4:-}
  case "$kind" in
    restore) start_pinpad "$dir" "$SCRATCH/held.scn" --set ID=0x1A2B --set AUTH=OLD001 || return 250 ;;
    ttk) start_pinpad "$dir" "$SCRATCH/ttk-purchase.scn" || return 250 ;;
    *) start_pinpad "$dir" "$SCRATCH/$kind.scn" || return 250 ;;
  esac
  local status
  if [ -n "$syscall" ]; then
    # The shell's own "Killed" notice is of no interest here.
    (cd "$dir" && ASAN_OPTIONS=$TRACED_ASAN_OPTIONS strace -f -qq -o /dev/null -e trace="$TRACED" \
      -e inject="$syscall":signal=KILL:when="$nth" ./molvex 1 10000 > "$dir/out.txt" 2>&1) 2> /dev/null
    status=$?
  else
    (cd "$dir" && ASAN_OPTIONS=$TRACED_ASAN_OPTIONS strace -f -qq -o "$dir/trace.txt" -e trace="$TRACED" ./molvex 1 10000 > "$dir/out.txt" 2>&1)
    status=$?
  fi
  stop_pinpad 50
  return $status
}

# The calls of one undisturbed run of kind $1: lines "syscall count".
enumerate() {
  local dir=$SCRATCH/count-$1
  prepare "$dir" "$1"
  run_once "$1" "$dir"
  local status=$?
  if [ $status -ne 0 ]; then
    echo "the undisturbed $1 run failed with $status" >&2
    cat "$dir/out.txt" "$dir/pinpad.err" >&2
    return 1
  fi
  sed -E 's/^[0-9]+ +//' "$dir/trace.txt" | grep -oE '^[a-z0-9_]+\(' | tr -d '(' | sort | uniq -c |
    awk '{print $2, $1}'
}

POINTS=0
PASSED=0
FAILED=0

# One kill point: kind $1, call $2, invocation $3.
kill_point() {
  local kind=$1 syscall=$2 nth=$3
  local dir=$SCRATCH/point
  prepare "$dir" "$kind"
  POINTS=$((POINTS + 1))
  local fault=""
  run_once "$kind" "$dir" "$syscall" "$nth"
  local status=$?
  fault=$(check_files "$dir" "$kind") || true

  # What the PIN pad holds: the restore run's purchase always; a purchase once its request arrived.
  local held_id="" held_auth=""
  if [ "$kind" = restore ]; then
    held_id=1A2B
    held_auth=OLD001
  else
    held_id=$(sed -n 's/^request [a-z]* op=1 .*request-id=\([0-9A-F]*\).*/\1/p' "$dir/pinpad.txt" 2>/dev/null | head -1)
    [ -n "$held_id" ] && held_auth=NEW001
  fi

  if [ -z "$fault" ] && [ -e "$dir/e" ]; then
    # The killed run delivered its result: the POS reads it.
    if [ -n "$held_id" ] && [ "$(auth_of "$dir")" != "$(first_auth "$kind")" ]; then
      fault="response file without the held result"
    fi
    if [ -z "$held_id" ]; then fault="a response file for a purchase the PIN pad never got"; fi
  elif [ -z "$fault" ]; then
    # Nothing delivered: the POS tries the same purchase again.
    local pending
    pending=$(session_id "$dir")
    rm -f "$dir/pinpad.txt"
    if [ -n "$held_id" ]; then
      start_pinpad "$dir" "$(held_scenario "$kind")" --set ID=0x"$held_id" --set AUTH="$held_auth"
    elif [ "$pending" != 0 ]; then
      start_pinpad "$dir" "$(held_scenario "$kind" unknown)" --set ID=0x"$pending"
    elif [ "$(protocol_of "$kind")" = ttk ]; then
      start_pinpad "$dir" "$SCRATCH/ttk-purchase.scn"
    else
      start_pinpad "$dir" "$SCRATCH/purchase.scn"
    fi
    (cd "$dir" && ./molvex 1 10000 > "$dir/out2.txt" 2>&1)
    local again=$?
    stop_pinpad 250
    local played=$?
    if [ $again -ne 0 ]; then
      fault="the next run ended with $again"
    elif [ $played -ne 0 ]; then
      fault="the PIN pad's expectations failed: $(tail -1 "$dir/pinpad.err")"
    elif ! fault=$(check_files "$dir" "$kind"); then
      :
    elif [ ! -e "$dir/e" ]; then
      fault="no response file after the next run"
    elif [ -n "$held_id" ] && [ "$(auth_of "$dir")" != "$held_auth" ]; then
      fault="the held result was not recovered ($(auth_of "$dir"))"
    elif [ -n "$held_id" ] && grep -q '^request [a-z]* op=1 ' "$dir/pinpad.txt"; then
      fault="the purchase was sent twice"
    elif [ "$(session_id "$dir")" != 0 ]; then
      fault="the session is still open after the next run"
    fi
  fi

  if [ -z "$fault" ]; then
    PASSED=$((PASSED + 1))
  else
    FAILED=$((FAILED + 1))
    echo "FAIL $kind kill before $syscall #$nth (exit $status): $fault"
    if [ $KEEP -eq 1 ]; then
      cp -r "$dir" "${TMPDIR:-/tmp}/kill-point-$kind-$syscall-$nth"
    fi
  fi
}

wanted() { [[ ",$KINDS," == *",$1,"* ]]; }

START=$(date +%s)
for kind in purchase restore short lost ttk; do
  wanted "$kind" || continue
  counts=$(enumerate "$kind") || exit 1
  total=$(echo "$counts" | awk '{s += $2} END {print s + 0}')
  echo "$kind: $total calls ($(echo "$counts" | tr '\n' ' '))"
  while read -r syscall count; do
    [ -n "$syscall" ] || continue
    for nth in $(seq 1 "$count"); do
      if [ $(((nth - 1) % EVERY)) -eq 0 ] || [ "$nth" -eq "$count" ]; then kill_point "$kind" "$syscall" "$nth"; fi
    done
  done <<< "$counts"
done
# The parameter load: its calls, counted on an undisturbed run, which also
# gives the new bag.
if wanted params; then
dir=$SCRATCH/count-params
prepare_params "$dir"
run_params "$dir"
NEW_BAG=$SCRATCH/new-bag
cp "$dir/EMVM.D" "$NEW_BAG" 2> /dev/null
if [ ! -s "$NEW_BAG" ] || cmp -s "$NEW_BAG" <(printf "$OLD_BAG"); then
  echo "the undisturbed parameter load did not write a new EMVM.D" >&2
  cat "$dir/out.txt" >&2
  exit 1
fi
counts=$(sed -E 's/^[0-9]+ +//' "$dir/trace.txt" | grep -oE '^[a-z0-9_]+\(' | tr -d '(' | sort | uniq -c | awk '{print $2, $1}')
echo "params: $(echo "$counts" | awk '{s += $2} END {print s + 0}') calls ($(echo "$counts" | tr '\n' ' '))"
while read -r syscall count; do
  [ -n "$syscall" ] || continue
  for nth in $(seq 1 "$count"); do
    if [ $(((nth - 1) % EVERY)) -eq 0 ] || [ "$nth" -eq "$count" ]; then params_point "$syscall" "$nth"; fi
  done
done <<< "$counts"
fi

echo "kill points: $POINTS, passed: $PASSED, failed: $FAILED, $(( $(date +%s) - START )) s"
[ $FAILED -eq 0 ] && [ $POINTS -gt 0 ]
