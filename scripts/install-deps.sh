#!/usr/bin/env bash
# Installs the Debian packages of the named groups (default: all of them).
# Idempotent: does nothing when all are present.
#
#   demo   the compiler and the libraries of the library, the CLI and the
#          reference service: all that `make demo` builds
#   test   demo + GoogleTest (`make build`, `make test`, `make soak`)
#   clang  test + Clang and its sanitizer runtimes (`make test-asan`,
#          `make fuzz`, `make tsan`)
#   bench  demo + Google Benchmark (`make bench`)
#   tools  the developer's tools (clang-format for `make check-format`)
#   all    every group above
#   gimp   GIMP 2.10 and its plug-in development files (about 170 packages;
#          only `make gimp` asks)
#   screenshots  gimp + the X server and tools of scripts/gimp-screenshots.sh
set -euo pipefail

demo=(
  g++ make cmake pkg-config
  libcurl4-openssl-dev libssl-dev
  libpng-dev zlib1g-dev libdeflate-dev libjpeg62-turbo-dev libwebp-dev libgif-dev libexif-dev
  libpixman-1-dev rapidjson-dev libcpp-httplib-dev libcli11-dev
)
test=(libgtest-dev libgmock-dev)
clang=(clang libclang-rt-14-dev)
bench=(libbenchmark-dev)
tools=(build-essential ninja-build git clang-format-14)
gimp=(gimp libgimp2.0-dev)
screenshots=(xvfb xdotool imagemagick)

packages=()
groups=("$@")
if [ ${#groups[@]} -eq 0 ]; then groups=(all); fi
for group in "${groups[@]}"; do
  case "$group" in
    demo) packages+=("${demo[@]}") ;;
    test) packages+=("${demo[@]}" "${test[@]}") ;;
    clang) packages+=("${demo[@]}" "${test[@]}" "${clang[@]}") ;;
    bench) packages+=("${demo[@]}" "${bench[@]}") ;;
    all) packages+=("${demo[@]}" "${test[@]}" "${clang[@]}" "${bench[@]}" "${tools[@]}") ;;
    tools) packages+=("${tools[@]}") ;;
    gimp) packages+=("${gimp[@]}") ;;
    screenshots) packages+=("${gimp[@]}" "${screenshots[@]}") ;;
    *)
      echo "install-deps: unknown group '$group' (demo, test, clang, bench, tools, all, gimp, screenshots)" >&2
      exit 2
      ;;
  esac
done

missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present (${groups[*]})"
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

echo "install-deps: installing ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
