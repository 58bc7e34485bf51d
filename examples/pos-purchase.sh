#!/bin/sh
# A POS integration in plain shell: runs one operation of molvex in the cash
# desk folder and reads its results the way a POS must.
#
#   pos-purchase.sh CASH_DESK_FOLDER OPERATION [ARGUMENT...] [/x=VALUE...]
#   pos-purchase.sh /vondra/cash/paysystems/vl 1 10000     (a purchase of 100.00)
#
# MOLVEX names the program (default ./molvex; the launcher's name is
# ./dravik.out). The result folder is the cash desk folder and the cheque file
# is "p" unless "pinpad.ini" sets ResultDir or PrinterFile: RESULT_DIR and
# CHEQUE_FILE say where they are then.
#
# Prints "exit status:", "return:", every line of the response file as
# name=value, "outcome:" and the cheque. Exits 0 when the operation was
# approved, 1 when it failed, 2 when there is no result to go by.
set -u
[ $# -ge 2 ] || { echo "usage: $0 CASH_DESK_FOLDER OPERATION [ARGUMENT...]" >&2; exit 2; }
desk=$1
shift
cd "$desk" || exit 2
program=${MOLVEX:-./molvex}
results=${RESULT_DIR:-.}
cheque=${CHEQUE_FILE:-p}

# The 33 lines of the response file "e", in order.
FIELDS="result card_number text6 auth_code slip_number card_name flag_byte terminal_id date_time rrn
card_hash tag_5f32 number_a text_b host_number1 host_number2 host_text number_e_byte tag_5f09
request_id operation_flags card_uid has_vas extra_hash_type extra_hash payment_account_ref
pos_card_type entry_mode url_or_order_id hash_type hash external_loyalty_id tag_5f74"

# molvex deletes the old "e" when it starts the operation, but not when it
# does not start at all: remove it here so that a stale answer is never read.
rm -f "$results/e"

output=$("$program" "$@")
status=$?
echo "exit status: $status"
# Besides "return:%d" molvex may print other lines (the lock's "Pid file:").
returned=$(printf '%s\n' "$output" | sed -n 's/^return:\(-\{0,1\}[0-9]*\)$/\1/p' | tail -n 1)
echo "return: ${returned:-none}"

# The files are in KOI8-R; shown here in the terminal's UTF-8.
to_utf8() { iconv -f KOI8-R -t UTF-8 2>/dev/null || cat; }

if [ "$status" -ne 0 ] && [ "$status" -ne 99 ]; then
  # 255: another molvex holds the lock, or the lock folder is unusable.
  # Nothing was run and nothing was written: try again later.
  echo "outcome: not run (exit status $status)"
  exit 2
fi
if [ ! -f "$results/e" ]; then
  # The operation ran but left no answer (the disk was full, the process was
  # killed). Never charge again blindly: ask for the last result first
  # (operation 12 asks the PIN pad about an interrupted operation).
  echo "outcome: unknown (no response file)"
  exit 2
fi

# Lines end in CR LF; the last one has no line break.
code=
n=0
set -f
for name in $FIELDS; do
  n=$((n + 1))
  value=$(sed -n "${n}{s/\r\$//;p;}" "$results/e" | to_utf8)
  if [ "$name" = result ]; then
    code=${value%%,*}
    echo "result_code=$code"
    echo "message=${value#*,}"
  else
    echo "$name=$value"
  fi
done
set +f

if [ "$status" -eq 0 ] && [ "$code" = 0 ]; then
  echo "outcome: approved"
else
  echo "outcome: failed (result code ${code:-none})"
fi
echo "cheque:"
if [ -f "$results/$cheque" ]; then to_utf8 < "$results/$cheque"; else echo "(none)"; fi
[ "$status" -eq 0 ] && [ "$code" = 0 ]
exit $(( $? == 0 ? 0 : 1 ))
