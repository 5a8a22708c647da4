#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the benchmarks and
# the tools need. Idempotent: does nothing when all are present.
#   install-deps.sh gimp         GIMP 2.10 and its plug-in development files
#                                (about 170 packages; only `make gimp` asks)
#   install-deps.sh screenshots  gimp + the X server and tools of
#                                scripts/gimp-screenshots.sh
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev
  libcurl4-openssl-dev libssl-dev
  libpng-dev zlib1g-dev libdeflate-dev libjpeg62-turbo-dev libwebp-dev libgif-dev libexif-dev
  libpixman-1-dev rapidjson-dev libcpp-httplib-dev libcli11-dev
  libgtest-dev libgmock-dev libbenchmark-dev
)

for group in "$@"; do
  case "$group" in
    gimp) packages=(gimp libgimp2.0-dev) ;;
    screenshots) packages=(gimp libgimp2.0-dev xvfb xdotool imagemagick) ;;
    *) echo "install-deps: unknown group '$group' (gimp, screenshots)" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

echo "install-deps: installing ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
