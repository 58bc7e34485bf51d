#!/usr/bin/env bash
# Checks the package's sudo rule: its syntax with visudo, then what it lets a
# member of its group run. The second part needs root and a private mount
# namespace: it builds a throw-away root from overlays of this machine's
# /usr, /etc and /var (nothing written reaches them), runs the package's
# postinst there (it makes the group), adds a cashier to the group and runs
# sudo as that cashier against stand-ins of molvex, the terminal and its
# script, which record how they were started.
# Usage: sudo-rule-check.sh RULE_FILE POSTINST EXAMPLES_DIR
# Exit 77: the rule parses, but the runs could not be tried here.
set -euo pipefail
RULE=$(realpath "$1")
POSTINST=$(realpath "$2")
EXAMPLES=$(realpath "$3")
GROUP=cashdesk-payments
VL=/vondra/cash/paysystems/vl

if [ "${SUDO_RULE_CHECK_INSIDE:-}" != 1 ]; then
  visudo -c -f "$RULE"
  if [ "$(id -u)" != 0 ]; then echo "not root: the runs under sudo are not tried"; exit 77; fi
  WORK=$(mktemp -d)
  trap 'rm -rf "$WORK"' EXIT
  # The namespace's mounts end with it; its files are removed here.
  SUDO_RULE_CHECK_INSIDE=1 WORK=$WORK unshare --mount --fork -- bash "$0" "$@" && rc=0 || rc=$?
  exit "$rc"
fi

# ---- inside the namespace: the throw-away root ----
mount --make-rprivate /
R=$WORK/root
mkdir -p "$R"/{dev,proc,run,tmp,home}
for d in usr etc var; do
  mkdir -p "$R/$d" "$WORK/upper/$d" "$WORK/scratch/$d"
  mount -t overlay overlay -o "lowerdir=/$d,upperdir=$WORK/upper/$d,workdir=$WORK/scratch/$d" "$R/$d" ||
    { echo "no overlay mounts here: the runs under sudo are not tried"; exit 77; }
done
for d in bin sbin lib lib32 lib64; do
  if [ -L "/$d" ]; then ln -s "$(readlink "/$d")" "$R/$d"; elif [ -d "/$d" ]; then
    mkdir "$R/$d" && mount --rbind "/$d" "$R/$d"
  fi
done
mount --rbind /dev "$R/dev"
mount -t proc proc "$R/proc"
mount -t tmpfs tmpfs "$R/run"
mount -t tmpfs tmpfs "$R/tmp"
chmod 1777 "$R/tmp"

# sudo as Debian ships it, with this rule as the only addition.
printf '%s\n' 'Defaults env_reset' 'Defaults secure_path="/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"' \
  'Defaults use_pty' 'root ALL=(ALL:ALL) ALL' '@includedir /etc/sudoers.d' >"$R/etc/sudoers"
chmod 0440 "$R/etc/sudoers"
find "$R/etc/sudoers.d" -mindepth 1 ! -name README -delete
install -m 0440 "$RULE" "$R/etc/sudoers.d/$GROUP"
mkdir -p "$R/usr/share/doc/cashdesk-payments/examples"
cp "$EXAMPLES"/* "$R/usr/share/doc/cashdesk-payments/examples/"
install -m 0755 "$POSTINST" "$R/tmp/postinst"

# Stand-ins: molvex records who ran it, where and with what; the terminal
# runs the text after -e through the shell; the script runs molvex.
mkdir -p "$R$VL"
printf '%s\n' '#!/bin/sh' '{ id -u; pwd; for a in "$@"; do printf "%s\n" "$a"; done; } >/tmp/ran' >"$R$VL/molvex"
printf '%s\n' '#!/bin/sh' 'exec ./molvex "$@"' >"$R$VL/vl_call.sh"
printf '%s\n' '#!/bin/sh' 'while [ $# -gt 1 ] && [ "$1" != -e ]; do shift; done' 'shift' 'exec sh -c "$1"' \
  >"$R/usr/bin/xterm"
chmod 0755 "$R$VL/molvex" "$R$VL/vl_call.sh" "$R/usr/bin/xterm"

in_root() { chroot "$R" "$@"; }
fail=0
bad() { echo "FAILED: $*"; fail=1; }

# ---- the group: made by postinst, kept with its members by an upgrade ----
in_root getent group "$GROUP" >/dev/null && { echo "the group exists before installation"; exit 1; }
in_root sh /tmp/postinst configure >/dev/null
in_root getent group "$GROUP" >/dev/null || bad "postinst made no group $GROUP"
in_root adduser --quiet --disabled-password --gecos "" --no-create-home cashier
in_root adduser --quiet cashier "$GROUP"
in_root adduser --quiet --disabled-password --gecos "" --no-create-home stranger
in_root sh /tmp/postinst configure >/dev/null || bad "a second configure failed"
[ "$(in_root getent group "$GROUP" | cut -d: -f4)" = cashier ] || bad "an upgrade changed the group's members"

# Runs sudo -n as USER from FOLDER with the arguments of a case: fields
# separated by "|" (a field may hold blanks: one argument with blanks).
# Prints the stand-in's record: uid, folder, arguments; nothing when refused.
run_as() {
  local user=$1 folder=$2 line=$3
  local -a args
  IFS='|' read -r -a args <<<"$line"
  rm -f "$R/tmp/ran"
  in_root setpriv --reuid="$user" --regid="$user" --init-groups -- \
    sh -c 'cd "$1" && shift && exec sudo -n "$@"' sh "$folder" "${args[@]}" </dev/null >/dev/null 2>&1 || true
  [ -f "$R/tmp/ran" ] && cat "$R/tmp/ran"
  return 0
}
# The record expected of a run of molvex as root in the cash desk folder.
record() { printf '0\n%s\n' "$VL"; tr '|' '\n' <<<"$1"; }

# ---- what the plug-in runs: allowed, as root, in the cash desk folder ----
discount=DDDDDDDDDDDDDDDDDDDD0123456789ABCDEFGHIJ
allowed=(
  "1|12345|0" "1|100|0|4111=2512|/d=7" "1|100|0|4111=2512|/L=$discount|/B=15|/d=2"
  "1|100|0|A1B2C3D4E5F60718293A4B5C6D7E8F9001122334|/d=2"
  "3|1000|0|0|123456789012|/d=2" "3|1000|0|0|123456789012" "3|500|0|QSELECT||/d=4"
  "3|500|0|QSELECT|111222333444|/d=4" "13|500" "39|700|0|4111=2512|/d=1" "39|700"
  "88|700|/a=700|/b=BASKET-1|/d=3" "89|700|0|0|555444333222|/a=700|/b=BASKET-1|/d=3"
  "61|50000|/a=000000010000" "61|50000|0|4111=2512|/a=123456789012345|/d=5"
  "7|2|0" "9|1" "9|0" "20" "31"
)
for args in "${allowed[@]}"; do
  [ "$(run_as cashier "$VL" "./molvex|$args")" = "$(record "$args")" ] || bad "refused or misrun: molvex $args"
done
# From any folder the run happens in the cash desk folder.
[ "$(run_as cashier /tmp "$VL/molvex|20")" = "$(record 20)" ] || bad "molvex by its full name from /tmp"
# The terminal form, with the words the plug-in writes.
for args in "1 12345 0" "3 1000 0 0 '' /d=2" "88 700 /a=700 /b='' /d=3" "61 50000 0 4111=2512 /a=000000010000"; do
  expected=$(record "$(sed "s/''//; s/ /|/g" <<<"$args")")
  [ "$(run_as cashier /tmp "xterm|-fa|'Monospace'|-fs|14|-maximized|-e|./vl_call.sh $args")" = "$expected" ] ||
    bad "refused or misrun: xterm ... -e ./vl_call.sh $args"
done
[ -z "$(run_as stranger "$VL" "./molvex|20")" ] || bad "a user outside the group ran molvex"

# ---- anything else: refused ----
refused=(
  "./molvex" "./molvex|1|100|0|/f=/tmp" "./molvex|1|100|0|4111=2512|/m=/etc/shadow"
  "./molvex|1|100|0|4111=2512 /f=/tmp" "./molvex|1|100|0|/d=2 /f=/tmp" "./molvex|1|100|0|4111\"x"
  "./molvex|1|100|0|4111=2512|/L=x /f=/tmp|/B=1" "./molvex|1|100|0|4111=2512|/d=7|/d=8"
  "./molvex|3|1000|0|0|123456789012|/o=log" "./molvex|7|2|0|/j=/etc/shadow" "./molvex|26|1|/x=1"
  "./molvex|1|100|0|4111=2512|/i=/etc/shadow" "./molvex|88|700|/a=700|/b=x /m=/etc/shadow"
  "-s" "sh" "/bin/sh|-c|id" "-D|/tmp|./molvex|20" "-E|./molvex|20" "LD_PRELOAD=/tmp/x.so|./molvex|20"
  "xterm|-e|./vl_call.sh 20" "xterm|-fa|'Monospace'|-fs|14|-maximized|-e|sh"
  "xterm|-fa|'Monospace'|-fs|14|-maximized|-e|./vl_call.sh 20; id"
  "xterm|-fa|'Monospace'|-fs|14|-maximized|-e|./vl_call.sh 20 \$(id)"
  "xterm|-fa|'Monospace'|-fs|14|-maximized|-e|./vl_call.sh 1 100 0 'x;id'"
  "xterm|-fa|'Monospace'|-fs|14|-maximized|-e|./vl_call.sh 20|-hold"
  "xterm|-fa|'Monospace'|-fs|14|-maximized|-xrm|x|-e|./vl_call.sh 20"
  "xterm|-fa|'Monospace'|-fs|14|-maximized|-e|/tmp/vl_call.sh 20"
)
for args in "${refused[@]}"; do
  [ -z "$(run_as cashier "$VL" "$args")" ] || bad "allowed: sudo $args"
done
# A molvex of the cashier's own, under the same name elsewhere.
cp "$R$VL/molvex" "$R/tmp/molvex" && chmod 0755 "$R/tmp/molvex"
[ -z "$(run_as cashier /tmp "./molvex|20")" ] || bad "allowed: a molvex outside the cash desk folder"

[ "$fail" = 0 ] && echo "sudo rule: the plug-in's command lines run, nothing else does"
exit "$fail"
