#!/usr/bin/env bash
# Compares what each Windows DLL exports with what its Linux library exports:
# every function and variable of ours that the Linux library offers must be
# in the DLL under the same name.
#   compare-exports.sh LINUX-BUILD WINDOWS-BUILD
# Names are compared demangled, with the types that differ by design made
# equal: 64-bit integers are `long` on Linux and `long long` on Windows, and
# a socket is an int or a SOCKET. Left out: the standard library's template
# code, type information and vtables, the singleton template's members
# (inline code each module instantiates, or not, as the compiler sees fit),
# and Json::Object::Internal, which the header declares for the library's own
# parser.
set -euo pipefail

linux=${1:?Linux build folder}
windows=${2:?Windows build folder}
objdump=x86_64-w64-mingw32-objdump

normalise() {
  grep -v -e '^_ZNS' -e '^_ZNKS' -e '^_ZS' -e '^_ZN9__gnu_cxx' -e '^_ZNK9__gnu_cxx' -e '^_ZT' -e '^_ZGV' |
    c++filt |
    sed -e 's/unsigned long long/unsigned long/g' -e 's/long long/long/g' -e 's/\([0-9]\)ll\b/\1l/g' \
      -e '/^SystemIO::Net::/s/(\(int\|unsigned long\)\([,)]\)/(Socket\2/' |
    grep -v -e '^std::' -e '^QelUtils::Singleton<' -e '^QelUtils::Json::Object::Internal::' -e '^_init$' -e '^_fini$' |
    sort -u
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
for library in QelPlatform QelUtils TovRip QelHost QelWebService QelGenAI; do
  nm -D --defined-only "$linux/lib/lib$library.so" | awk '$2 ~ /^[TDBRVWiu]$/ {print $3}' | normalise >"$work/linux"
  "$objdump" -p "$windows/bin/$library.dll" |
    awk 'index($0, "[Ordinal/Name Pointer] Table") {table = 1; next} table && /^\t\[/ {print $NF; next} table {table = 0}' |
    normalise >"$work/windows"
  missing=$(comm -23 "$work/linux" "$work/windows")
  echo "compare-exports: $library.dll: $(wc -l <"$work/windows") names, $(wc -l <"$work/linux") on Linux"
  if [ -n "$missing" ]; then
    echo "compare-exports: $library.dll lacks what lib$library.so exports:"
    echo "$missing" | sed 's/^/  /'
    failed=1
  fi
done
exit $failed
