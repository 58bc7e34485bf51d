#!/usr/bin/env python3
"""A POS integration in Python: runs one operation of molvex in the cash desk
folder and reads its results the way a POS must.

    pos_purchase.py CASH_DESK_FOLDER OPERATION [ARGUMENT...] [/x=VALUE...]
    pos_purchase.py /vondra/cash/paysystems/vl 1 10000     (a purchase of 100.00)

MOLVEX names the program (default ./molvex; the launcher's name is
./dravik.out). The result folder is the cash desk folder and the cheque file is
"p" unless "pinpad.ini" sets ResultDir or PrinterFile: RESULT_DIR and
CHEQUE_FILE say where they are then.

Prints "exit status:", "return:", every line of the response file as
name=value, "outcome:" and the cheque. Exits 0 when the operation was approved,
1 when it failed, 2 when there is no result to go by.
"""
import os
import re
import subprocess
import sys

# The 33 lines of the response file "e", in order.
FIELDS = (
    "result", "card_number", "text6", "auth_code", "slip_number", "card_name", "flag_byte",
    "terminal_id", "date_time", "rrn", "card_hash", "tag_5f32", "number_a", "text_b",
    "host_number1", "host_number2", "host_text", "number_e_byte", "tag_5f09", "request_id",
    "operation_flags", "card_uid", "has_vas", "extra_hash_type", "extra_hash",
    "payment_account_ref", "pos_card_type", "entry_mode", "url_or_order_id", "hash_type", "hash",
    "external_loyalty_id", "tag_5f74",
)

# molvex writes its files in KOI8-R.
ENCODING = "koi8_r"


def read_response(path):
    """The response file as a dict of named fields, or None when it is missing."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except (FileNotFoundError, NotADirectoryError):
        return None
    # Lines end in CR LF; the last one has no line break.
    lines = data.decode(ENCODING, errors="replace").split("\r\n")
    lines += [""] * (len(FIELDS) - len(lines))
    fields = dict(zip(FIELDS, lines))
    code, _, message = fields.pop("result").partition(",")
    return {"result_code": code, "message": message, **fields}


def main(argv):
    if len(argv) < 3:
        print(f"usage: {argv[0]} CASH_DESK_FOLDER OPERATION [ARGUMENT...]", file=sys.stderr)
        return 2
    desk = argv[1]
    program = os.environ.get("MOLVEX", "./molvex")
    results = os.path.join(desk, os.environ.get("RESULT_DIR", "."))
    response_path = os.path.join(results, "e")
    cheque_path = os.path.join(results, os.environ.get("CHEQUE_FILE", "p"))

    # molvex deletes the old "e" when it starts the operation, but not when
    # it does not start at all: remove it here so that a stale answer is
    # never read.
    try:
        os.unlink(response_path)
    except (FileNotFoundError, NotADirectoryError):
        pass

    run = subprocess.run([program] + argv[2:], cwd=desk, stdout=subprocess.PIPE)
    status = run.returncode & 0xFF
    print(f"exit status: {status}")
    # Besides "return:%d" molvex may print other lines (the lock's "Pid file:").
    returned = re.findall(rb"^return:(-?\d+)$", run.stdout, re.MULTILINE)
    print(f"return: {returned[-1].decode() if returned else 'none'}")

    if status not in (0, 99):
        # 255: another molvex holds the lock, or the lock folder is unusable.
        # Nothing was run and nothing was written: try again later.
        print(f"outcome: not run (exit status {status})")
        return 2
    response = read_response(response_path)
    if response is None:
        # The operation ran but left no answer (the disk was full, the
        # process was killed). Never charge again blindly: ask for the last
        # result first (operation 12 asks the PIN pad about an interrupted
        # operation).
        print("outcome: unknown (no response file)")
        return 2
    for name, value in response.items():
        print(f"{name}={value}")

    approved = status == 0 and response["result_code"] == "0"
    print("outcome: approved" if approved else f"outcome: failed (result code {response['result_code']})")
    print("cheque:")
    try:
        with open(cheque_path, "rb") as f:
            sys.stdout.write(f.read().decode(ENCODING, errors="replace"))
    except (FileNotFoundError, NotADirectoryError):
        print("(none)")
    return 0 if approved else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
