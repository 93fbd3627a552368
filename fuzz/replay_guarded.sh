#!/usr/bin/env bash
# Replays fuzz inputs through a fuzz target's replay program (built without
# sanitizers: the CMake targets plain_replay_*) under a guard-page allocator
# (afl++'s libdislocator), or under valgrind. Allegro is not built with
# sanitizers, so this is what catches its out-of-bounds writes.
#
#   fuzz/replay_guarded.sh [--valgrind] [--unchecked] PROGRAM FILE_OR_DIR...
#
# Every file runs in a process of its own, limited to one second and, outside
# valgrind, to 1 GB of address space: a header that claims a huge image must
# be refused, not paid for. Every file must replay without a crash, an
# allocator or valgrind error, or going over a limit; the exit status is 1 if
# any does not. --unchecked (for the BMP and PCX target) gives refused files
# to Allegro as well and only counts what goes wrong: it shows what the
# checks keep away from Allegro.
set -euo pipefail

time_limit=1
memory_limit_kb=$((1024 * 1024))
valgrind_status=99
mode=dislocator
unchecked=0
while [ $# -gt 0 ]; do
  case "$1" in
    --valgrind) mode=valgrind ;;
    --unchecked) unchecked=1 ;;
    *) break ;;
  esac
  shift
done
if [ $# -lt 2 ] || [ ! -x "$1" ]; then
  echo "usage: $0 [--valgrind] [--unchecked] PROGRAM FILE_OR_DIR..." >&2
  exit 2
fi
program=$1
shift

dislocator=$(dpkg -L afl++ 2>/dev/null | grep '/libdislocator\.so$' | head -n 1 || true)
if [ "$mode" = dislocator ] && [ -z "$dislocator" ]; then
  echo "libdislocator.so not found: install afl++, or use --valgrind" >&2
  exit 2
fi

work=$(mktemp -d /tmp/pixscope-replay-XXXXXX)
trap 'rm -rf "$work"' EXIT

# replay_one FILE: prints "<status> <accepted|refused|replayed|died> FILE".
replay_one() {
  local file=$1 status=0 out
  if [ "$mode" = valgrind ]; then
    out=$(PIXSCOPE_FUZZ_UNCHECKED=$unchecked timeout "$((time_limit * 30))" \
      valgrind -q --error-exitcode=$valgrind_status "$program" "$file" 2>/dev/null) || status=$?
  else
    out=$(ulimit -v "$memory_limit_kb" && PIXSCOPE_FUZZ_UNCHECKED=$unchecked \
      LD_PRELOAD=$dislocator AFL_LD_HARD_FAIL=1 timeout "$time_limit" \
      "$program" "$file" 2>/dev/null) || status=$?
  fi
  local verdict
  verdict=$(printf '%s\n' "$out" | head -n 1)
  verdict=${verdict%% *}
  echo "$status ${verdict:-died} $file"
}
export -f replay_one
export program mode dislocator unchecked time_limit memory_limit_kb valgrind_status

results="$work/results"
find "$@" -type f -print0 | xargs -0 -r -n 1 -P 4 bash -c 'replay_one "$1"' _ >"$results"

total=$(wc -l <"$results")
refused=$(awk '$2 == "refused"' "$results" | wc -l)
accepted=$(awk '$2 == "accepted"' "$results" | wc -l)
echo "files: $total, accepted by the checks: $accepted, refused: $refused"
failed=$(awk '$1 != 0' "$results" | wc -l)
if [ "$unchecked" = 1 ]; then
  failed_refused=$(awk '$1 != 0 && $2 == "refused"' "$results" | wc -l)
  echo "given to Allegro unchecked, failing (crash, bad access, over a limit):" \
    "$failed, of which the checks refuse $failed_refused"
  exit 0
fi
echo "files that fail: $failed"
awk '$1 != 0 { print "  status " $1 " (" $2 "): " $3 }' "$results"
[ "$total" -gt 0 ] && [ "$failed" -eq 0 ]
