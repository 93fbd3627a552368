#!/usr/bin/env bash
# Replays BMP and PCX files through the checks and Allegro's readers with a
# guard-page allocator (afl++'s libdislocator), or under valgrind. Allegro is
# not built with sanitizers, so this is what catches its out-of-bounds writes.
#
#   fuzz/replay_guarded.sh [--valgrind] [--unchecked] FILE_OR_DIR...
#
# Every file runs in a process of its own, limited to one second. A file that
# the checks accept must load without a crash, an allocator or valgrind error,
# or a timeout; the exit status is 1 if any does not. --unchecked gives every
# file to Allegro, accepted or not, and only counts what goes wrong: it shows
# what the checks keep away from Allegro.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
time_limit=1
valgrind_status=99
mode=dislocator
unchecked=
while [ $# -gt 0 ]; do
  case "$1" in
    --valgrind) mode=valgrind ;;
    --unchecked) unchecked=--unchecked ;;
    *) break ;;
  esac
  shift
done
if [ $# -eq 0 ]; then
  echo "usage: $0 [--valgrind] [--unchecked] FILE_OR_DIR..." >&2
  exit 2
fi

dislocator=$(dpkg -L afl++ 2>/dev/null | grep '/libdislocator\.so$' | head -n 1 || true)
if [ "$mode" = dislocator ] && [ -z "$dislocator" ]; then
  echo "libdislocator.so not found: install afl++, or use --valgrind" >&2
  exit 2
fi

# The replay program: the fuzz target's load path, built without sanitizers
# so that the guard pages see every write.
work=$(mktemp -d /tmp/pixscope-replay-XXXXXX)
trap 'rm -rf "$work"' EXIT
c++ -std=c++17 -O1 -g -DPIXSCOPE_REPLAY_MAIN -I"$root/src/formats" \
  "$root/fuzz/fuzz_bmp_pcx.cpp" "$root/src/formats/bmp_check.cpp" \
  "$root/src/formats/pcx_check.cpp" -o "$work/replay" $(pkg-config --cflags --libs allegro)

# replay_one FILE: prints "<status> <accepted|refused> FILE".
replay_one() {
  local file=$1 status=0 out
  if [ "$mode" = valgrind ]; then
    out=$(timeout "$((time_limit * 30))" valgrind -q --error-exitcode=$valgrind_status \
      "$work/replay" $unchecked "$file" 2>/dev/null) || status=$?
  else
    out=$(LD_PRELOAD=$dislocator AFL_LD_HARD_FAIL=1 timeout "$time_limit" \
      "$work/replay" $unchecked "$file" 2>/dev/null) || status=$?
  fi
  local verdict=${out%% *}
  echo "$status ${verdict:-died} $file"
}
export -f replay_one
export work mode dislocator unchecked time_limit valgrind_status

results="$work/results"
find "$@" -type f -print0 | xargs -0 -r -n 1 -P "$(nproc)" bash -c 'replay_one "$1"' _ >"$results"

total=$(wc -l <"$results")
refused=$(awk '$2 == "refused"' "$results" | wc -l)
echo "files: $total, accepted: $((total - refused)), refused: $refused"
if [ -n "$unchecked" ]; then
  failed=$(awk '$1 != 0' "$results" | wc -l)
  failed_refused=$(awk '$1 != 0 && $2 == "refused"' "$results" | wc -l)
  echo "given to Allegro unchecked, failing (crash, bad access, over ${time_limit} s):" \
    "$failed, of which the checks refuse $failed_refused"
  exit 0
fi
failed=$(awk '$1 != 0' "$results" | wc -l)
echo "files that fail: $failed"
awk '$1 != 0 { print "  status " $1 " (" $2 "): " $3 }' "$results"
[ "$failed" -eq 0 ]
