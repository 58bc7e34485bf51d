#!/usr/bin/env bash
# Fuzz campaign: every libFuzzer harness for a fixed number of executions.
#
# Builds the harnesses with clang, AddressSanitizer and UndefinedBehavior-
# Sanitizer in build/fuzz (once), then runs each one from its seed corpus
# under fuzz/ for RUNS executions, and the readers of bytes that come from
# outside the cash desk (link frames and messages, final answers, the
# terminal's stream and replies, slave commands, parameter files, screen
# requests, HTTP replies, JSON) for READER_RUNS. New inputs go to a scratch
# corpus; a crash, leak or sanitizer report keeps its input in OUT and fails
# the campaign. Once fixed, copy the input into the harness's corpus folder so
# that ctest replays it for ever.
#
# Usage: scripts/fuzz-campaign.sh [--build DIR] [--runs N] [--reader-runs N]
#                                 [--out DIR] [--jobs J] [HARNESS...]
#   defaults: build/fuzz, 1000000, 10000000, a new folder under /tmp, 1 job
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$ROOT/build/fuzz
RUNS=1000000
READER_RUNS=10000000
OUT=
JOBS=1
ONLY=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) BUILD=$2; shift 2 ;;
    --runs) RUNS=$2; shift 2 ;;
    --reader-runs) READER_RUNS=$2; shift 2 ;;
    --out) OUT=$2; shift 2 ;;
    --jobs) JOBS=$2; shift 2 ;;
    -h|--help) sed -n '2,17p' "$0"; exit 0 ;;
    -*) echo "unknown argument $1" >&2; exit 2 ;;
    *) ONLY+=("$1"); shift ;;
  esac
done
mkdir -p "$BUILD" && BUILD=$(cd "$BUILD" && pwd)
READERS=" link_frame_fuzz link_message_fuzz protocol_final_answer_fuzz protocol_ttk_stream_fuzz "
READERS+=" protocol_ttk_reply_fuzz services_slave_fuzz params_store_fuzz ui_screen_fuzz "
READERS+=" ferrow_http_reply_fuzz ferrow_json_fuzz "

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSUITE_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ > /dev/null || exit 2
cmake --build "$BUILD" -j "$(nproc)" > "$BUILD/campaign-build.log" 2>&1 || {
  tail -30 "$BUILD/campaign-build.log" >&2; exit 2; }
LIST=$BUILD/fuzz-harnesses.txt
[ -s "$LIST" ] || { echo "no harness list in $BUILD" >&2; exit 2; }

OUT=${OUT:-$(mktemp -d "${TMPDIR:-/tmp}/fuzz-campaign.XXXXXX")}
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_one() {
  local name=$1 corpus=$2 runs=$3
  local scratch=$OUT/$name.corpus
  # Harnesses run in a folder of their own: what the code under test writes
  # (its logs, pictures, files) lands there and not in the checkout.
  mkdir -p "$scratch" "$OUT/$name.cwd"
  cd "$OUT/$name.cwd" || return
  # Their scratch folders (TMPDIR) go to memory when the machine has a tmpfs:
  # the code under test syncs what it writes, which on a disk would make the
  # file harnesses wait on the disk rather than run.
  if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    export TMPDIR
    TMPDIR=$(mktemp -d /dev/shm/fuzz-scratch.XXXXXX) || return
    trap 'rm -rf "$TMPDIR"' RETURN
  fi
  local began
  began=$(date +%s)
  "$BUILD/bin/$name" -runs="$runs" -print_final_stats=1 -artifact_prefix="$OUT/$name-" \
    -timeout=10 -rss_limit_mb=2048 "$scratch" "$corpus" > "$OUT/$name.log" 2>&1
  local status=$?
  local executed
  executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$OUT/$name.log" | tail -1)
  local verdict=ok
  if [ $status -ne 0 ] || ls "$OUT/$name-"* > /dev/null 2>&1; then verdict=FINDING; fi
  printf '%-30s %12s runs %6d s  %5d new inputs  %s\n' "$name" "${executed:-?}" \
    $(( $(date +%s) - began )) "$(ls "$scratch" | wc -l)" "$verdict"
}
export -f run_one
export BUILD OUT

failed=0
while read -r name corpus; do
  [ -n "$name" ] || continue
  if [ ${#ONLY[@]} -gt 0 ] && [[ ! " ${ONLY[*]} " == *" $name "* ]]; then continue; fi
  runs=$RUNS
  [[ "$READERS" == *" $name "* ]] && runs=$READER_RUNS
  echo "$runs $name $corpus"
done < "$LIST" | sort -s -k1,1nr | cut -d' ' -f2- | while read -r name corpus; do
  # the long runs first
  runs=$RUNS
  [[ "$READERS" == *" $name "* ]] && runs=$READER_RUNS
  echo "$name $corpus $runs"
done > "$OUT/plan.txt"
xargs -P "$JOBS" -L 1 bash -c 'run_one "$0" "$1" "$2"' < "$OUT/plan.txt" | tee "$OUT/summary.txt"
grep -q FINDING "$OUT/summary.txt" && failed=1
echo "logs, new inputs and findings in $OUT"
exit $failed
