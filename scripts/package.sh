#!/usr/bin/env bash
# Builds the Debian package of the suite (only the programs it carries, no
# tests) and checks it with lintian. The package lands in build/package/package/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh >/dev/null
BUILD=${BUILD_DIR:-build/package}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSUITE_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target molvex quillet zordel ferrow pinpad-sim pinpad-trace \
  package_docs $(grep -q '^SUITE_BUILD_PLUVAN:BOOL=ON' "$BUILD/CMakeCache.txt" && echo pluvan)
(cd "$BUILD" && cpack -G DEB)
DEB=$(ls -t "$BUILD"/package/*.deb | head -1)
lintian "$DEB" || true
if lintian "$DEB" 2>&1 | grep -q '^E:'; then echo "lintian reports errors"; exit 1; fi
echo "package: $DEB"
echo "install it with: sudo apt-get install ./$DEB"
