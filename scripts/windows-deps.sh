#!/usr/bin/env bash
# Installs the Windows cross tools and builds the static dependency prefix
# from Debian source packages. The prefix is cached outside the source tree,
# keyed by the source packages' versions and its build recipe, so it is built once
# per machine. Prints the prefix's path as the last line of standard output.
#   QELGENAI_WINDOWS_CACHE  cache folder (default /var/cache/qelgenai-windows)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
host=x86_64-w64-mingw32
cache=${QELGENAI_WINDOWS_CACHE:-/var/cache/qelgenai-windows}
jobs=${JOBS:-2}
log() { echo "windows-deps: $*" >&2; }

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

tools=(
  gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix mingw-w64-tools
  wine wine64 libz-mingw-w64-dev nasm
  dpkg-dev autoconf automake autopoint libtool make cmake pkg-config ccache
)
missing=()
for p in "${tools[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  log "installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

# Source packages: bookworm and bookworm-updates only (the security pocket's
# sources are not reachable), on the mirror the machine already uses.
sources=/etc/apt/sources.list.d/qelgenai-windows-src.sources
if [ ! -f "$sources" ]; then
  # The first Debian archive (not the security pocket) in either format of
  # apt's lists.
  mirror=$(cat /etc/apt/sources.list.d/*.sources /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    awk '/^(URIs:|deb )/ { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z+]+:\/\//) { print $i; break } }' |
    grep -v security | head -1 || true)
  mirror=${mirror:-http://deb.debian.org/debian}
  log "adding deb-src for $mirror"
  printf 'Types: deb-src\nURIs: %s\nSuites: bookworm bookworm-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$mirror" | $sudo tee "$sources" >/dev/null
  $sudo apt-get update -qq
fi

srcpkgs=(libdeflate libpng1.6 libjpeg-turbo libwebp giflib libexif pixman curl googletest cpp-httplib rapidjson cli11)

# The source versions apt would fetch, plus this script and the toolchain.
versions=$(for p in "${srcpkgs[@]}"; do
  apt-get source --print-uris -qq "$p" 2>/dev/null | awk '{print $2}' | grep '\.dsc$' \
    || { echo "windows-deps: no source package $p" >&2; exit 1; }
done)
# Only the build recipe below counts, not the set-up above.
key=$( { echo "$versions"; dpkg-query -W -f='${Version}\n' gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev;
         sed -n '/^# --- recipe/,$p' "$0"; cat "$here/cmake/mingw-w64.cmake"; } | sha256sum | cut -c1-16)
prefix=$cache/$key
mkdir -p "$cache"
# One build at a time per machine; a second caller waits and then finds it.
exec 9>>"$cache/.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
  log "prefix cached at $prefix"
  echo "$prefix"
  exit 0
fi

# --- recipe: everything from here on decides what the prefix holds.

# A build cut short resumes after the last package it finished.
work=$cache/work-$key
mkdir -p "$work" "$prefix/lib/pkgconfig" "$prefix/include"
cd "$work"
export QELGENAI_WINDOWS_PREFIX=$prefix
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH=
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.ccache}
toolchain=$here/cmake/mingw-w64.cmake
cc=$host-gcc-posix

fetch() {  # fetch PACKAGE: unpacks the source package, prints its folder
  local p=$1
  rm -rf "src-$p" && mkdir "src-$p" && cd "src-$p"
  if ! apt-get source -qq "$p" >&2 2>&1; then
    # The Debian diff may be missing from the mirror: the upstream tarball
    # of the same source package is enough for a plain build.
    log "$p: Debian diff unavailable, using the upstream tarball"
    apt-get source --download-only --tar-only -qq "$p" >&2 2>&1 || true
    local tarball
    tarball=$(ls ./*.orig.tar.* | grep -v '\.asc$' | head -1)
    tar xf "$tarball"
  fi
  cd ..
  find "$work/src-$p" -mindepth 1 -maxdepth 1 -type d | head -1
}

cmake_build() {  # cmake_build SOURCE-FOLDER [CMAKE-ARGS...]
  local src=$1; shift
  cmake -S "$src" -B "$src/build-$host" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DQELGENAI_WINDOWS_PREFIX="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "$@" >&2
  cmake --build "$src/build-$host" -j"$jobs" >&2
  cmake --install "$src/build-$host" >&2
}

autotools_build() {  # autotools_build SOURCE-FOLDER [CONFIGURE-ARGS...]
  local src=$1; shift
  (cd "$src" && { [ -x configure ] || autoreconf -fi >&2; } &&
    ./configure --host=$host --prefix="$prefix" --enable-static --disable-shared \
      CC="ccache $cc" "$@" >&2 &&
    make -j"$jobs" >&2 && make install >&2)
}

step_libdeflate() {
  src=$(fetch libdeflate)
  make -C "$src" -j"$jobs" CC="ccache $cc" AR=$host-ar STATIC_LIB_SUFFIX=.a libdeflate.a >&2
  cp "$src/libdeflate.a" "$prefix/lib/" && cp "$src/libdeflate.h" "$prefix/include/"
  version=$(sed -n 's/^#define LIBDEFLATE_VERSION_STRING[^"]*"\(.*\)"/\1/p' "$src/libdeflate.h")
  printf 'prefix=%s\nName: libdeflate\nDescription: DEFLATE compression\nVersion: %s\nLibs: -L${prefix}/lib -ldeflate\nCflags: -I${prefix}/include\n' \
    "$prefix" "$version" >"$prefix/lib/pkgconfig/libdeflate.pc"
}

step_libpng() {
  src=$(fetch libpng1.6)
  cmake_build "$src" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF
}

step_libjpeg_turbo() {
  src=$(fetch libjpeg-turbo)
  cmake_build "$src" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=ON
}

step_libwebp() {
  src=$(fetch libwebp)
  cmake_build "$src" -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF \
    -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF \
    -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF \
    -DWEBP_USE_THREAD=ON
}

step_giflib() {
  src=$(fetch giflib)
  (cd "$src" && for f in dgif_lib egif_lib gifalloc gif_err gif_font gif_hash openbsd-reallocarray quantize; do
     ccache $cc -O2 -c "$f.c" -o "$f.o" || exit 1
   done && $host-ar rcs libgif.a dgif_lib.o egif_lib.o gifalloc.o gif_err.o gif_font.o gif_hash.o openbsd-reallocarray.o quantize.o) >&2
  cp "$src/libgif.a" "$prefix/lib/" && cp "$src/gif_lib.h" "$prefix/include/"
}

step_libexif() {
  src=$(fetch libexif)
  autotools_build "$src" --disable-docs --disable-nls
}

step_pixman() {
  src=$(fetch pixman)
  autotools_build "$src" --disable-gtk --disable-libpng --disable-openmp
}

step_curl() {
  src=$(fetch curl)
  cmake_build "$src" -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DHTTP_ONLY=ON \
    -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DCURL_USE_LIBPSL=OFF -DCURL_ZLIB=ON \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DBUILD_CURL_EXE=OFF \
    -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DCURL_DISABLE_LDAP=ON
}

step_googletest() {
  src=$(fetch googletest)
  cmake_build "$src" -DINSTALL_GTEST=ON -DBUILD_GMOCK=ON
}

# Used header-only: the header of the source package, not the build machine's.
step_cpp_httplib() {
  src=$(fetch cpp-httplib)
  cp "$src/httplib.h" "$prefix/include/"
  printf 'prefix=%s\nName: cpp-httplib\nDescription: HTTP library\nVersion: 0\nLibs: -lws2_32 -lcrypt32\nCflags: -I${prefix}/include\n' \
    "$prefix" >"$prefix/lib/pkgconfig/cpp-httplib.pc"
}

# Installed by their own builds, so that their package configs name the
# prefix's headers.
step_rapidjson() {
  src=$(fetch rapidjson)
  cmake_build "$src" -DRAPIDJSON_BUILD_DOC=OFF -DRAPIDJSON_BUILD_EXAMPLES=OFF -DRAPIDJSON_BUILD_TESTS=OFF
}

step_cli11() {
  src=$(fetch cli11)
  cmake_build "$src" -DCLI11_BUILD_DOCS=OFF -DCLI11_BUILD_EXAMPLES=OFF -DCLI11_BUILD_TESTS=OFF
}


for step in libdeflate libpng libjpeg_turbo libwebp giflib libexif pixman curl googletest cpp_httplib rapidjson cli11; do
  [ -f "$work/.done-$step" ] && continue
  log "$step"
  "step_$step"
  touch "$work/.done-$step"
done

touch "$prefix/.complete"
rm -rf "$work"
log "prefix built at $prefix"
echo "$prefix"
