#!/bin/sh
# Fails when a shipped binary holds the name of an environment variable
# through which the tests used to shorten waits or redirect files.
status=0
for binary in "$@"; do
  for name in MOLVEX_TEST_ ZORDEL_TEST_ FERROW_TEST_ PLUVAN_TEST_; do
    if grep -q -a "$name" "$binary"; then
      echo "$binary reads $name* from its environment"
      status=1
    fi
  done
done
exit $status
