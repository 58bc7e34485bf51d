#!/usr/bin/env bash
# Runs one POS integration example the way an integrator would: in a fresh
# cash desk folder with the built molvex, first against the PIN pad simulator
# playing an approved purchase, then with no PIN pad (molvex ends 99), with a
# result folder that cannot be written (no "e") and with an unusable lock
# folder (molvex ends 255 and runs nothing), checking what the example printed
# and its exit status each time.
#
#   run_example.sh MOLVEX PINPAD_SIM SCENARIO_DIR EXAMPLE_COMMAND...
set -uo pipefail
molvex=$1 sim=$2 scenarios=$3
shift 3
example=("$@")

work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAILED ($case_name): $*"
  failures=$((failures + 1))
}
# expect STATUS LINE... : the example's exit status and lines it must print.
expect() {
  local want=$1 line
  shift
  [ "$status" -eq "$want" ] || fail "exit status $status, expected $want"
  for line in "$@"; do
    grep -qxF -- "$line" "$work/out" || fail "no line '$line'"
  done
}
run_example() {
  case_name=$1
  shift
  env "$@" "${example[@]}" "$desk" 1 10000 >"$work/out" 2>"$work/err"
  status=$?
  echo "== $case_name: exit status $status"
  cat "$work/out" "$work/err"
}

desk=$work/desk
mkdir -p "$desk/lock"
cp "$molvex" "$desk/molvex"
base_ini="ComPort=9
Speed=115200
NewProtocol=1
EnableUSB=0"
printf 'LockPath=%s/lock/\n%s\n' "$desk" "$base_ini" >"$desk/pinpad.ini"

# An approved purchase of 100.00.
"$sim" --scenario "$scenarios/purchase-approved.scn" --pty "$desk" >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 500); do [ -e "$desk/ttyS99" ] && break; sleep 0.01; done
[ -e "$desk/ttyS99" ] || { cat "$work/sim.out"; echo "the PIN pad simulator did not start"; exit 1; }
run_example approved
expect 0 "exit status: 0" "return: 0" "result_code=0" "message=ОДОБРЕНО" "auth_code=A1B2C3" \
  "slip_number=0042" "rrn=612345678901" "terminal_id=00012345" "pos_card_type=3" "outcome: approved" \
  "cheque:" "Сумма: 100.00 RUB"
# Every line of "e" under its name: 33 lines, the first one in two fields.
fields=$(sed -n '/^exit status:/,/^outcome:/p' "$work/out" | grep -c '^[a-z0-9_]*=')
[ "$fields" -eq 34 ] || fail "$fields named fields, expected 34"
wait "$sim_pid"
sim_status=$?
sim_pid=
[ "$sim_status" -eq 0 ] || { cat "$work/sim.out"; fail "the PIN pad simulator ended with $sim_status"; }

# No PIN pad behind port 9: the operation fails and "e" says why.
rm -f "$desk/ttyS99" "$desk/p"
run_example no-pinpad
expect 1 "exit status: 99" "return: 99" "auth_code=" "cheque:" "(none)"
grep -q '^result_code=[1-9]' "$work/out" || fail "no failing result code"
grep -q '^outcome: failed (result code [1-9]' "$work/out" || fail "no failed outcome"

# The result folder cannot be made (a file has its name): no "e" to read.
printf 'ResultDir=results/\n' >>"$desk/pinpad.ini"
: >"$desk/results"
run_example no-response-file RESULT_DIR=results
expect 2 "exit status: 99" "return: 99" "outcome: unknown (no response file)"

# A lock folder that does not exist: molvex runs nothing and prints nothing,
# and a stale "e" of an earlier run is not taken for this run's answer.
printf 'LockPath=%s/missing/\n%s\n' "$desk" "$base_ini" >"$desk/pinpad.ini"
printf '0,STALE\r\n' >"$desk/e"
run_example not-run
expect 2 "exit status: 255" "return: none" "outcome: not run (exit status 255)"
grep -q STALE "$work/out" && fail "a stale response file was read"

[ "$failures" -eq 0 ] && echo "all cases passed"
[ "$failures" -eq 0 ]
