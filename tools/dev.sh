#!/usr/bin/env bash
# Set-up, build and test on a Debian machine.
#
#   tools/dev.sh view   install what is missing, build, make the sample images
#                       and start the viewer in their folder (it needs an X
#                       display: DISPLAY set, or xvfb-run)
#   tools/dev.sh test   install what is missing, build and run every test
#                       (format check, normal build, sanitizer build, short
#                       fuzz runs, clang-tidy), ending with one line that
#                       says whether all passed and what ran, or which step
#                       failed
#   tools/dev.sh check-format   fail when a C or C++ file is not clang-formatted or
#                               pyflakes3 finds fault with a Python file
#   tools/dev.sh tidy           run clang-tidy over the whole tree; fail on findings
#   tools/dev.sh package        build the Debian package build/pixscope_*.deb
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

view_packages=(cmake g++ make pkg-config liballegro4-dev libjpeg62-turbo-dev libpng-dev)
test_packages=("${view_packages[@]}" libgtest-dev python3 xvfb xdotool x11-apps x11-utils
  libjpeg-turbo-progs imagemagick netpbm clang libclang-rt-14-dev valgrind afl++
  clang-format clang-tidy desktop-file-utils man-db groff-base file dpkg-dev binutils pyflakes3
  lintian shared-mime-info libglib2.0-bin acl mount tumbler dbus-x11 openbox)
fuzz_options=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DPIXSCOPE_SANITIZE=ON
  -DPIXSCOPE_FUZZ=ON)

install_missing() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local apt=(apt-get)
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
      apt=(sudo apt-get)
    else
      echo "Missing packages. As root, run:" >&2
      echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
      exit 1
    fi
  fi
  echo "Installing: ${missing[*]}"
  "${apt[@]}" update
  DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y --no-install-recommends "${missing[@]}"
}

configure_and_build() { # dir, cmake options...
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" "$@"
  cmake --build "$dir" -j "$jobs"
}

run_tests() { # dir, ctest options...
  local dir=$1
  shift
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@"
}

# Whether an X display answers on $DISPLAY (when xdpyinfo is there to ask;
# otherwise a set DISPLAY is taken at its word and the viewer reports).
x_display_answers() {
  [ -n "${DISPLAY:-}" ] || return 1
  if command -v xdpyinfo >/dev/null 2>&1; then
    xdpyinfo >/dev/null 2>&1 || return 1
  fi
  return 0
}

cmd_view() {
  if ! x_display_answers; then
    echo "tools/dev.sh view: the viewer opens an X11 window, and no X display answers" >&2
    echo "(DISPLAY is \"${DISPLAY:-}\")." >&2
    echo "Run it in a desktop session (or over ssh -X), with DISPLAY set to that display;" >&2
    echo "without one, under a virtual display (package xvfb): xvfb-run -a bash tools/dev.sh view" >&2
    exit 1
  fi
  install_missing "${view_packages[@]}"
  configure_and_build "$root/build"
  cd "$root/build/samples"
  local status=0
  "$root/build/src/app/pixscope" || status=$?
  if [ $status -eq 255 ]; then
    echo "(pixscope: the first load selector was cancelled, which ends it with status 255)" >&2
  fi
  exit $status
}

# The steps of `test` that have passed, for its summary line.
passed_steps=()

# Runs one step of `test` (in a subshell, so that its own exit and errexit
# end only the step) with its output as it comes; a failure ends the run
# with the summary line naming the step.
run_step() { # name, command...
  local name=$1
  shift
  local status=0
  set +e
  (
    set -e
    "$@"
  )
  status=$?
  set -e
  if [ $status -ne 0 ]; then
    local before=""
    if [ ${#passed_steps[@]} -ne 0 ]; then
      before=" (passed before it: $(IFS=,; echo "${passed_steps[*]}" | sed 's/,/, /g'))"
    fi
    echo "dev.sh test: FAILED in $name$before"
    exit 1
  fi
}

# A ctest step: its name goes into the summary with the number of tests run.
run_test_step() { # name, dir, ctest options...
  local name=$1 log
  shift
  log=$(mktemp)
  run_step "$name" run_tests_logged "$log" "$@"
  local count
  count=$(grep -oE 'tests failed out of [0-9]+' "$log" | grep -oE '[0-9]+$' | tail -n 1)
  rm -f "$log"
  passed_steps+=("$name ${count:-0}")
}

run_tests_logged() { # log, dir, ctest options...
  local log=$1
  shift
  run_tests "$@" | tee "$log"
}

cmd_test() {
  install_missing "${test_packages[@]}"
  run_step format check_format
  passed_steps+=(format)
  run_step build configure_and_build "$root/build"
  run_test_step build "$root/build"
  run_step asan configure_and_build "$root/build-asan" -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DPIXSCOPE_SANITIZE=ON
  run_test_step asan "$root/build-asan"
  run_step fuzz configure_and_build "$root/build-fuzz" "${fuzz_options[@]}"
  run_test_step fuzz "$root/build-fuzz" -L fuzz
  run_step tidy run_tidy
  passed_steps+=(tidy)
  echo "dev.sh test: all passed ($(IFS=,; echo "${passed_steps[*]}" | sed 's/,/, /g'))"
}

# Every C and C++ file of the project, tracked or new, relative to the root.
source_files() {
  local f
  if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$root" ls-files --cached --others --exclude-standard -- '*.c' '*.cpp' '*.h'
  else
    (cd "$root" && find src tools tests fuzz bench data \( -name '*.c' -o -name '*.cpp' \
      -o -name '*.h' \) 2>/dev/null)
  fi | sort -u | while IFS= read -r f; do
    if [ -f "$root/$f" ]; then echo "$f"; fi
  done
}

check_format() {
  local f count=0 bad=()
  while IFS= read -r f; do
    count=$((count + 1))
    clang-format --dry-run --Werror "$root/$f" >/dev/null 2>&1 || bad+=("$f")
  done < <(source_files)
  if [ ${#bad[@]} -ne 0 ]; then
    echo "Not formatted with the repository's .clang-format (run clang-format -i on them):" >&2
    printf '  %s\n' "${bad[@]}" >&2
    exit 1
  fi
  echo "Format check: all $count C and C++ files are formatted"
  check_python
}

# Every Python file of the project, tracked or new, relative to the root.
python_files() {
  if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$root" ls-files --cached --others --exclude-standard -- '*.py'
  else
    (cd "$root" && find src tools tests fuzz bench data -name '*.py' 2>/dev/null)
  fi | sort -u | while IFS= read -r f; do
    if [ -f "$root/$f" ]; then echo "$f"; fi
  done
}

check_python() {
  local files=()
  mapfile -t files < <(python_files)
  [ ${#files[@]} -eq 0 ] && return 0
  if ! (cd "$root" && pyflakes3 "${files[@]}"); then
    echo "pyflakes3 finds fault with the Python files above" >&2
    exit 1
  fi
  echo "Python check: pyflakes3 finds nothing in ${#files[@]} files"
}

# clang-tidy with the checks of .clang-tidy over every compiled file: the
# normal build's compile_commands.json for src/, tools/, tests/, bench/ and
# data/, the fuzz build's for fuzz/ (its targets exist only there).
run_tidy() {
  local log
  log=$(mktemp)
  local status=0
  run-clang-tidy -p "$root/build" -quiet -j "$jobs" "^$root/(src|tools|tests|bench|data)/" \
    >"$log" 2>&1 || status=1
  if [ -f "$root/build-fuzz/compile_commands.json" ]; then
    run-clang-tidy -p "$root/build-fuzz" -quiet -j "$jobs" "^$root/fuzz/" >>"$log" 2>&1 || status=1
  fi
  local f
  while IFS= read -r f; do
    case $f in
      *.cpp | *.c)
        grep -qF "\"$root/$f\"" "$root/build/compile_commands.json" \
          "$root/build-fuzz/compile_commands.json" 2>/dev/null ||
          echo "clang-tidy: $f is in no build, so it was not checked" >&2
        ;;
    esac
  done < <(source_files)
  if [ $status -ne 0 ]; then
    sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E "(warning|error|note):|^\s" |
      grep -vE "^clang-tidy-[0-9]+ |warnings generated" >&2 || true
    echo "clang-tidy found problems (full output: $log)" >&2
    exit 1
  fi
  rm -f "$log"
  echo "clang-tidy: no findings"
}

cmd_check_format() {
  install_missing clang-format pyflakes3
  check_format
}

cmd_tidy() {
  install_missing "${test_packages[@]}"
  cmake -S "$root" -B "$root/build"
  cmake -S "$root" -B "$root/build-fuzz" "${fuzz_options[@]}"
  run_tidy
}

cmd_package() {
  install_missing "${view_packages[@]}" dpkg-dev file
  configure_and_build "$root/build"
  # cpack's own install overwrites install_manifest.txt, which lists what
  # `cmake --install build` put in place for uninstalling: keep it.
  local manifest="$root/build/install_manifest.txt"
  if [ -f "$manifest" ]; then cp "$manifest" "$manifest.kept"; fi
  (cd "$root/build" && cpack -G DEB)
  rm -f "$manifest"
  if [ -f "$manifest.kept" ]; then mv "$manifest.kept" "$manifest"; fi
  local deb
  for deb in "$root"/build/pixscope_*.deb; do
    dpkg-deb --info "$deb"
    dpkg-deb --contents "$deb"
    echo "Built $deb"
  done
}

case "${1:-}" in
  view) cmd_view ;;
  test) cmd_test ;;
  check-format) cmd_check_format ;;
  tidy) cmd_tidy ;;
  package) cmd_package ;;
  *)
    echo "usage: $0 view|test|check-format|tidy|package" >&2
    exit 2
    ;;
esac
