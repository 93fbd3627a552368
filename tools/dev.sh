#!/usr/bin/env bash
# Set-up, build and test on a Debian machine.
#
#   tools/dev.sh view   install what is missing, build, make the sample images
#                       and start the viewer in their folder
#   tools/dev.sh test   install what is missing, build and run every test
#                       (normal build, sanitizer build, short fuzz runs)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

view_packages=(cmake g++ make pkg-config liballegro4-dev libjpeg62-turbo-dev)
test_packages=("${view_packages[@]}" libgtest-dev python3 xvfb xdotool x11-apps x11-utils
  libjpeg-turbo-progs imagemagick netpbm clang libclang-rt-14-dev valgrind afl++
  clang-format clang-tidy desktop-file-utils man-db groff-base file dpkg-dev)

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

cmd_view() {
  install_missing "${view_packages[@]}"
  configure_and_build "$root/build"
  cd "$root/build/samples"
  exec "$root/build/src/app/pixscope"
}

cmd_test() {
  install_missing "${test_packages[@]}"
  configure_and_build "$root/build"
  run_tests "$root/build"
  configure_and_build "$root/build-asan" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DPIXSCOPE_SANITIZE=ON
  run_tests "$root/build-asan"
  configure_and_build "$root/build-fuzz" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DPIXSCOPE_SANITIZE=ON -DPIXSCOPE_FUZZ=ON
  run_tests "$root/build-fuzz" -L fuzz
}

case "${1:-}" in
  view) cmd_view ;;
  test) cmd_test ;;
  *)
    echo "usage: $0 view|test" >&2
    exit 2
    ;;
esac
