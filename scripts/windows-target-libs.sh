#!/usr/bin/env bash
# Builds the Windows target's own libraries, static, from Debian's own source packages, into
# PREFIX: libpng and libjpeg-turbo (for JUCE's image code; zlib comes from libz-mingw-w64-dev),
# Google Benchmark, winpthreads (the threads library every binary links; see
# patches/winpthreads-tls-index-on-unload.patch), and libsndfile 1.2 with the codecs it reads
# FLAC, Ogg Vorbis, Opus and MP3 through (libogg, libvorbis, FLAC, Opus, mpg123's library, LAME).
# Debian has no MinGW packages of any of them. Only the libraries: no programs, tests or
# documents. Called once per build tree by the Windows build's configure step (cmake/Windows.cmake):
#   windows-target-libs.sh PREFIX WORKDIR TOOLCHAIN_FILE
# apt works from a sources list and package lists of its own under WORKDIR (deb-src entries for
# the Debian repositories the machine already uses); the machine's apt configuration is untouched.
set -euo pipefail
prefix=$1 work=$2 toolchain=$3
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)
toolchain=$(realpath "$toolchain")
triple=x86_64-w64-mingw32
here=$(cd "$(dirname "$0")" && pwd)

mkdir -p "$work"
work=$(cd "$work" && pwd)
apt_dir=$work/apt
rm -rf "$apt_dir" "$work/src" "$work"/build-* "$prefix"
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
# asked for the release's own. Some mirrors also lack a package's upstream signature (.asc),
# which the build does not need: apt has checked every file it fetched against the signed index,
# so the source is unpacked without it.
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
fetch() {
    local package=$1 dsc
    (cd "$work/src" && apt-get "${apt_options[@]}" source "$package" >> "$log" 2>&1) && return
    (cd "$work/src" && apt-get "${apt_options[@]}" source "$package/$codename" >> "$log" 2>&1) && return
    dsc=$(find "$work/src" -maxdepth 1 -name "${package}_*.dsc" | sort -V | tail -n 1)
    if [ -z "$dsc" ] || find "$work/src" -maxdepth 1 -type d -name "$package-*" | grep -q .; then
        echo "windows-target-libs: cannot fetch the source of $package" >&2
        tail -n 40 "$log" >&2
        exit 1
    fi
    sed -i '/\.asc$/d' "$dsc"
    (cd "$work/src" && run dpkg-source -x "$dsc")
}
for package in libpng1.6 libjpeg-turbo benchmark mingw-w64 libogg libvorbis flac opus mpg123 lame libsndfile; do
    fetch "$package"
done
source_of() { find "$work/src" -maxdepth 1 -type d -name "$1-*" | head -n 1; }

# The libraries built here find each other in PREFIX (CMake packages, pkg-config files), and
# never the build machine's own.
cat > "$work/toolchain.cmake" <<TOOLCHAIN
include("$toolchain")
list(APPEND CMAKE_FIND_ROOT_PATH "$prefix")
TOOLCHAIN
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH=
zlib=(-DZLIB_INCLUDE_DIR=/usr/$triple/include -DZLIB_LIBRARY=/usr/$triple/lib/libz.a)
common=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" -DCMAKE_BUILD_TYPE=Release
        -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR="$prefix/lib"
        -DCMAKE_INSTALL_INCLUDEDIR="$prefix/include" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF)
# Two jobs, as the machine has two cores.
build() { run cmake --build "$1" --target install -j 2; }
autotools=(--host=$triple --prefix="$prefix" --libdir="$prefix/lib" --disable-shared --enable-static
           CC=$triple-gcc-posix CFLAGS=-O2)

png_src=$(source_of libpng1.6)
run cmake -S "$png_src" -B "$work/build-png" "${common[@]}" "${zlib[@]}" \
    -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DSKIP_INSTALL_PROGRAMS=ON
build "$work/build-png"

jpeg_src=$(source_of libjpeg-turbo)
run cmake -S "$jpeg_src" -B "$work/build-jpeg" "${common[@]}" \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF
build "$work/build-jpeg"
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
benchmark_src=$(source_of benchmark)
# Debian's source reads its version from the folder's name, not from git, as its own build does.
run cmake -S "$benchmark_src" -B "$work/build-benchmark" "${common[@]}" -DGIT_VERSION="${benchmark_src##*/benchmark-}" \
    -DBUILD_SHARED_LIBS=OFF -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF \
    -DBENCHMARK_ENABLE_WERROR=OFF -DBENCHMARK_ENABLE_INSTALL=ON -DBENCHMARK_INSTALL_DOCS=OFF
build "$work/build-benchmark"

# winpthreads, from the toolchain's own source (mingw-w64), with its TLS index given back when a
# DLL that carries it is unloaded. The Windows build links it instead of the toolchain's copy.
mingw_src=$(source_of mingw-w64)
(cd "$mingw_src" && run patch -p1 -i "$here/patches/winpthreads-tls-index-on-unload.patch")
mkdir -p "$work/build-winpthreads"
(cd "$work/build-winpthreads" && run "$mingw_src/mingw-w64-libraries/winpthreads/configure" "${autotools[@]}" &&
    run make -j 2 install-libLTLIBRARIES install-libLIBRARIES)
rm -f "$prefix/lib/"*.la

# libsndfile's codecs. Static FLAC is used without dllimport (FLAC__NO_DLL, given to libsndfile
# below); Opus and FLAC are built without the stack protector, which MinGW would need libssp for.
run cmake -S "$(source_of libogg)" -B "$work/build-ogg" "${common[@]}" -DINSTALL_DOCS=OFF
build "$work/build-ogg"
run cmake -S "$(source_of libvorbis)" -B "$work/build-vorbis" "${common[@]}"
build "$work/build-vorbis"
run cmake -S "$(source_of flac)" -B "$work/build-flac" "${common[@]}" -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF \
    -DBUILD_EXAMPLES=OFF -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF -DWITH_STACK_PROTECTOR=OFF -DWITH_FORTIFY_SOURCE=OFF
build "$work/build-flac"
# Opus with autotools (its release leaves out a file its CMake build includes), and with
# _FORTIFY_SOURCE off, which its configure would turn on and MinGW's libssp would then be needed for.
mkdir -p "$work/build-opus"
(cd "$work/build-opus" && run "$(source_of opus)/configure" "${autotools[@]}" "CFLAGS=-O2 -D_FORTIFY_SOURCE=0" \
    --disable-stack-protector --disable-doc --disable-extra-programs && run make -j 2 install)
# mpg123: the decoding library only (its player's output modules want audio headers the target lacks).
run cmake -S "$(source_of mpg123)/ports/cmake" -B "$work/build-mpg123" "${common[@]}" -DBUILD_LIBOUT123=OFF -DBUILD_PROGRAMS=OFF
build "$work/build-mpg123"
# LAME: the encoding library only, without the front end or its own decoder (libsndfile decodes
# MP3 with mpg123).
mkdir -p "$work/build-lame"
(cd "$work/build-lame" && run "$(source_of lame)/configure" "${autotools[@]}" --disable-frontend --disable-decoder \
    --disable-gtktest && run make -j 2 -C libmp3lame install && run make -C include install)
rm -f "$prefix/lib/"*.la

# libsndfile drops a codec it does not find without a word: insist on every one, in its
# configuration and in the library built (which, with FLAC__NO_DLL, calls FLAC directly).
sndfile_build=$work/build-sndfile
run cmake -S "$(source_of libsndfile)" -B "$sndfile_build" "${common[@]}" -DCMAKE_C_FLAGS=-DFLAC__NO_DLL \
    -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_REGTEST=OFF -DENABLE_CPACK=OFF -DINSTALL_MANPAGES=OFF \
    -DENABLE_EXTERNAL_LIBS=ON -DENABLE_MPEG=ON
missing() {
    echo "windows-target-libs: libsndfile was built without $1" >&2
    grep -E "Vorbis|FLAC|Opus|Ogg|mpg123|mp3lame|MPEG|EXTERNAL" "$log" | tail -n 20 >&2
    exit 1
}
grep -q "^#define HAVE_EXTERNAL_XIPH_LIBS 1" "$sndfile_build/src/config.h" || missing "FLAC, Ogg Vorbis and Opus"
grep -q "^#define HAVE_MPEG 1" "$sndfile_build/src/config.h" || missing "MP3"
build "$sndfile_build"
calls=$($triple-nm -u "$prefix/lib/libsndfile.a")
for codec in FLAC__stream_decoder_new ogg_sync_init vorbis_synthesis_init opus_multistream_decoder_create mpg123_new lame_init; do
    grep -qw "$codec" <<< "$calls" || missing "$codec"
done

# cmake/Windows.cmake marks the prefix complete, with the recipe it was built from.
