#!/usr/bin/env bash
# Builds the Debian package from a build tree, checks it with lintian,
# unpacks it into a throw-away root and runs the demo purchase there from the
# installed files only: molvex from the cash desk folder, the PIN pad
# simulator and its scenario from /usr. Usage: package-check.sh BUILD_DIR
set -euo pipefail
BUILD=$(cd "$1" && pwd)
WORK=$(mktemp -d)
sim=""
cleanup() {
  [ -n "$sim" ] && kill "$sim" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

(cd "$BUILD" && cpack -G DEB -B "$WORK/out" >"$WORK/cpack.log" 2>&1) || { cat "$WORK/cpack.log"; exit 1; }
DEB=$(ls "$WORK"/out/*.deb)
echo "package: $(basename "$DEB")"

# The package never carries a cash desk's own settings, logs or results.
if dpkg-deb -c "$DEB" | grep -E '/vondra/.*\.(ini|INI|log)$|/vondra/.*/(e|p)$'; then
  echo "the package owns files of the cash desk"; exit 1
fi

if command -v lintian >/dev/null; then
  # Sanitizer builds carry instrumented binaries; lintian judges the layout and
  # the control data all the same.
  lintian --tag-display-limit 0 "$DEB" >"$WORK/lintian.txt" 2>&1 || true
  cat "$WORK/lintian.txt"
  if grep -q '^E:' "$WORK/lintian.txt"; then echo "lintian reports errors"; exit 1; fi
else
  echo "lintian not installed: package not checked by it"
fi

ROOT=$WORK/root
dpkg -x "$DEB" "$ROOT"
dpkg-deb -e "$DEB" "$WORK/control"
VL=$ROOT/vondra/cash/paysystems/vl
for f in molvex dravik.out quillet zordel ferrow; do [ -x "$VL/$f" ] || { echo "missing $VL/$f"; exit 1; }; done
for p in molvex quillet zordel ferrow pinpad-sim pinpad-trace; do
  [ -f "$ROOT/usr/share/man/man1/$p.1.gz" ] || { echo "no man page for $p"; exit 1; }
done

# What dpkg does after unpacking: the maintainer script lays out the cash
# desk's files from the samples, and a second run (an upgrade) keeps them.
DPKG_ROOT=$ROOT sh "$WORK/control/postinst" configure
[ -f "$VL/pinpad.ini" ] && [ -f "$VL/printers.ini" ] && [ -f "$VL/CONFIG.INI" ] && [ -f "$VL/PROFILE.INI" ]
# In a throw-away root the lock folder is below it, not under /vondra.
sed -i "s|^LockPath=.*|LockPath=$VL/lock/|" "$VL/pinpad.ini"
echo "; kept by the cash desk" >>"$VL/pinpad.ini"
before=$(md5sum <"$VL/pinpad.ini")
DPKG_ROOT=$ROOT sh "$WORK/control/postinst" configure
[ "$(md5sum <"$VL/pinpad.ini")" = "$before" ] || { echo "an upgrade replaced pinpad.ini"; exit 1; }

"$ROOT/usr/bin/pinpad-sim" --scenario "$ROOT/usr/share/pinpad-sim/scenarios/purchase-approved.scn" --pty "$VL" \
  >"$WORK/sim.txt" 2>&1 &
sim=$!
for _ in $(seq 200); do [ -L "$VL/ttyS99" ] && break; sleep 0.05; done
out=$(cd "$VL" && timeout 60 ./molvex 1 10000) || { echo "molvex failed: $out"; cat "$WORK/sim.txt"; exit 1; }
wait "$sim" || { echo "the PIN pad scenario failed"; cat "$WORK/sim.txt"; exit 1; }
sim=""
echo "$out"
echo "$out" | grep -q '^return:0$'
head -c 2 "$VL/e" | grep -q '^0,'
grep -q '100.00' "$VL/p"
# The trace viewer reads the cash desk's port log of that purchase.
"$ROOT/usr/bin/pinpad-trace" --messages "$VL/log" >"$WORK/trace.txt"
grep -q 'message final answer' "$WORK/trace.txt" || { cat "$WORK/trace.txt"; exit 1; }
echo "installed package: purchase done, trace read"

# Every shipped case, whole, from the installed files only (the plug-in's
# cases need a POS host and are reported as skipped).
cases=$("$ROOT/usr/bin/pinpad-sim" --case "$ROOT"/usr/share/pinpad-sim/scenarios/*.scn --molvex "$VL/molvex" -j 2 2>&1) || {
  echo "$cases"; echo "the shipped cases fail from the installed package"; exit 1
}
echo "$cases" | grep -c '^ok ' | sed 's/^/installed package: shipped cases ok: /'

# The plug-in as installed: the POS host brings its own classes and logger,
# so the plug-in must not ask for ours, and it runs molvex through sudo.
PLUGIN=$ROOT/usr/lib/x86_64-linux-gnu/qt6/plugins/payment/libpluvan.so
if [ -f "$PLUGIN" ]; then
  dpkg-deb -f "$DEB" Depends | tr ',' '\n' | grep -qE '^ *sudo( |$)' || { echo "the package does not depend on sudo"; exit 1; }
  # Its sudo rule: valid, read only and root's, kept by upgrades as a conffile.
  RULE=$ROOT/etc/sudoers.d/cashdesk-payments
  visudo -c -f "$RULE" || { echo "the sudo rule does not parse"; exit 1; }
  # What it lets the group run, with the package's own postinst making the group.
  rc=0
  bash "$(dirname "$0")/sudo-rule-check.sh" "$RULE" "$WORK/control/postinst" "$ROOT/usr/share/doc/cashdesk-payments/examples" ||
    rc=$?
  [ "$rc" = 0 ] || [ "$rc" = 77 ] || { echo "the sudo rule allows too much or too little"; exit 1; }
  dpkg-deb -c "$DEB" >"$WORK/contents.txt"
  grep -qE '^-r--r----- root/root .* \./etc/sudoers\.d/cashdesk-payments$' "$WORK/contents.txt" ||
    { echo "the sudo rule is not read only and root's"; exit 1; }
  grep -qx /etc/sudoers.d/cashdesk-payments "$WORK/control/conffiles" || { echo "the sudo rule is no conffile"; exit 1; }
  if objdump -p "$PLUGIN" | grep -E 'NEEDED +libpluvan'; then echo "the plug-in needs libraries the package lacks"; exit 1; fi
  # A purchase through the installed plug-in and molvex, in the end-to-end
  # test's cash desk (the test host loads exactly this file).
  PAYMENT_E2E_PLUGIN=$PLUGIN PAYMENT_E2E_MOLVEX=$VL/molvex "$BUILD/bin/payment_e2e_tests" \
    --gtest_filter='Scenario/Cases.Run/plugin_purchase' --gtest_brief=1 || { echo "no purchase through the installed plug-in"; exit 1; }
  echo "installed plug-in: purchase done"
fi
