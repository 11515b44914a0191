#!/usr/bin/env bash
# Builds libpng, libjpeg-turbo and Google Benchmark for the Windows target, static, from Debian's
# own source packages, into PREFIX (zlib comes from libz-mingw-w64-dev). Debian has no MinGW
# packages of any of them. Called once by the Windows build's configure step:
#   windows-target-libs.sh PREFIX WORKDIR TOOLCHAIN_FILE
# apt works from a sources list and package lists of its own under WORKDIR (deb-src entries for
# the Debian repositories the machine already uses); the machine's apt configuration is untouched.
set -euo pipefail
prefix=$1 work=$2 toolchain=$3
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)
triple=x86_64-w64-mingw32

mkdir -p "$work"
work=$(cd "$work" && pwd)
apt_dir=$work/apt
rm -rf "$apt_dir" "$work/src" "$work/build-png" "$work/build-jpeg" "$work/build-benchmark" "$prefix"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts" "$work/src"
: > "$apt_dir/sources.list"

# Source entries for the machine's Debian repositories, in both of apt's formats.
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    grep -E '^[[:space:]]*deb[[:space:]]' "$f" | grep debian | sed -E 's/^[[:space:]]*deb[[:space:]]/deb-src /' >> "$apt_dir/sources.list" || true
done
for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'BEGIN { RS = ""; ORS = "\n\n" } /URIs:[^\n]*debian/ { gsub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f" \
        >> "$apt_dir/parts/debian-src.sources"
done

apt_options=(
    -o Dir::Etc::SourceList="$apt_dir/sources.list"
    -o Dir::Etc::SourceParts="$apt_dir/parts"
    -o Dir::State::Lists="$apt_dir/lists"
    -o Dir::Cache="$apt_dir/cache"
    -o APT::Sandbox::User=root
)
log=$work/log.txt
: > "$log"
run() {
    if ! "$@" >> "$log" 2>&1; then
        echo "windows-target-libs: failed: $*" >&2
        tail -n 40 "$log" >&2
        exit 1
    fi
}

run apt-get "${apt_options[@]}" update
# The newest source of each; a mirror that lacks it (some lag behind on security updates) gets
# asked for the release's own.
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
for package in libpng1.6 libjpeg-turbo benchmark; do
    (cd "$work/src" && apt-get "${apt_options[@]}" source "$package" >> "$log" 2>&1) ||
        (cd "$work/src" && run apt-get "${apt_options[@]}" source "$package/$codename")
done

zlib=(-DZLIB_INCLUDE_DIR=/usr/$triple/include -DZLIB_LIBRARY=/usr/$triple/lib/libz.a)
common=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
        -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR="$prefix/lib"
        -DCMAKE_INSTALL_INCLUDEDIR="$prefix/include")

png_src=$(find "$work/src" -maxdepth 1 -type d -name 'libpng1.6-*' | head -n 1)
run cmake -S "$png_src" -B "$work/build-png" "${common[@]}" "${zlib[@]}" \
    -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DSKIP_INSTALL_PROGRAMS=ON
run cmake --build "$work/build-png" --target install

jpeg_src=$(find "$work/src" -maxdepth 1 -type d -name 'libjpeg-turbo-*' | head -n 1)
run cmake -S "$jpeg_src" -B "$work/build-jpeg" "${common[@]}" \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF
run cmake --build "$work/build-jpeg" --target install
# JUCE's loader asks for the library's internals (JPEG_INTERNALS), as Debian's own package has them.
cp "$jpeg_src/jpegint.h" "$prefix/include/"

# jmorecfg.h leaves out its `boolean` typedef when <windows.h> (rpcndr.h) came first, and code
# that names the library's own `boolean` then fails to compile. Declare it here, unconditionally;
# it is the very type rpcndr.h and jmorecfg.h declare.
cat >> "$prefix/include/jconfig.h" <<'CONFIG'

/* Added for the Windows build: the library's `boolean`, whatever was included before. */
#ifndef ORVANE_JPEG_BOOLEAN
#define ORVANE_JPEG_BOOLEAN
typedef unsigned char boolean;
#endif
CONFIG

# The benchmarks' library, for running them under Wine beside the Linux build's.
benchmark_src=$(find "$work/src" -maxdepth 1 -type d -name 'benchmark-*' | head -n 1)
# Debian's source reads its version from the folder's name, not from git, as its own build does.
run cmake -S "$benchmark_src" -B "$work/build-benchmark" "${common[@]}" -DGIT_VERSION="${benchmark_src##*/benchmark-}" \
    -DBUILD_SHARED_LIBS=OFF -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF \
    -DBENCHMARK_ENABLE_WERROR=OFF -DBENCHMARK_ENABLE_INSTALL=ON -DBENCHMARK_INSTALL_DOCS=OFF
run cmake --build "$work/build-benchmark" --target install

touch "$prefix/.complete"
