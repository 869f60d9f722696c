#!/usr/bin/env bash
# Builds the static MinGW-w64 libraries the Windows build needs and Debian ships only for Linux:
# libpng, libjpeg, SQLite, libmodbus, OpenSSL and libpq from Debian's source packages, GoogleTest from
# /usr/src/googletest, and a small library of C runtime functions that msvcrt.dll lacks
# (tools/win/mingw_crt_compat.c).
#
#   tools/win/build-image-libs.sh DEPS_DIR
#
# DEPS_DIR/src holds the unpacked source packages, DEPS_DIR/build the build trees and DEPS_DIR/prefix
# the installed headers and libraries (prefix/lib/cmake/GTest for find_package). The toolchain file
# picks them up from DEPS_DIR (VUR_MINGW_DEPS). Finished parts are stamped and not rebuilt; delete
# DEPS_DIR to start over. Everything here is compiled by MinGW's GCC, whatever compiler the project uses:
# libpng's build runs the compiler as a preprocessor without the flags that give clang its target, and
# clang's objects link with GCC's as they do with GCC's libstdc++.
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 DEPS_DIR" >&2
    exit 2
fi

repo=$(cd "$(dirname "$0")/../.." && pwd)
deps=$(mkdir -p "$1" && cd "$1" && pwd)
toolchain="$repo/cmake/toolchain-mingw64.cmake"
prefix="$deps/prefix"
jobs="${VUR_JOBS:-2}"
mkdir -p "$deps/src" "$deps/build" "$prefix"

as_root()
{
    if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

# apt-get source needs deb-src entries; derive them from the binary entries once. Everything it says goes
# to standard error: it runs inside source_dir, whose standard output is the folder it names.
ensure_deb_src()
{
    if apt-get source --print-uris libpng1.6 > /dev/null 2>&1; then
        return
    fi
    echo "== adding deb-src entries for apt-get source" >&2
    local list=/etc/apt/sources.list.d/vur-deb-src
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | as_root tee "$list.sources" > /dev/null
    elif [ -f /etc/apt/sources.list ]; then
        sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list | as_root tee "$list.list" > /dev/null
    fi
    as_root apt-get update -qq >&2
}

# Unpacks a Debian source package into src/ (once) and prints its folder, and nothing else, on standard
# output: callers capture it.
source_dir()
{
    local package=$1
    local found
    found=$(find "$deps/src" -maxdepth 1 -mindepth 1 -type d -name "$package-*" | sort | tail -n 1)
    if [ -z "$found" ]; then
        ensure_deb_src
        # A mirror may list a newer source version than it holds (security updates): fall back to the
        # older versions it lists.
        local version
        for version in "" $(apt-cache showsrc "$package" | sed -n 's/^Version: //p' | sort -V -r -u); do
            if (cd "$deps/src" && apt-get source -qq "$package${version:+=$version}" > /dev/null 2>&1); then
                break
            fi
        done
        found=$(find "$deps/src" -maxdepth 1 -mindepth 1 -type d -name "$package-*" | sort | tail -n 1)
        [ -n "$found" ] || { echo "apt-get source $package failed" >&2; exit 1; }
    fi
    printf '%s\n' "$found"
}

# Configures, builds and installs one CMake project into the prefix with the MinGW toolchain.
build_cmake()
{
    local name=$1 source=$2
    shift 2
    local stamp="$prefix/.built-$name"
    if [ -f "$stamp" ]; then
        return
    fi
    echo "== building $name for MinGW-w64"
    rm -rf "$deps/build/$name"
    cmake -S "$source" -B "$deps/build/$name" -G "Unix Makefiles" \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVUR_MINGW_COMPILER=gcc \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DBUILD_SHARED_LIBS=OFF "$@" > "$deps/build/$name.configure.log" 2>&1 \
        || { cat "$deps/build/$name.configure.log" >&2; exit 1; }
    make -C "$deps/build/$name" -j"$jobs" install > "$deps/build/$name.build.log" 2>&1 \
        || { tail -n 60 "$deps/build/$name.build.log" >&2; exit 1; }
    touch "$stamp"
}

# Compiles C files with MinGW's GCC into one static library of the prefix, for the sources whose own build
# cannot cross-compile:  c_library LIBRARY BUILD_DIR [COMPILER FLAGS...] -- FILES...
c_library()
{
    local library=$1 build=$2
    shift 2
    local flags=() objects=() file object
    while [ "$1" != -- ]; do
        flags+=("$1")
        shift
    done
    shift
    mkdir -p "$build" "$prefix/lib"
    for file in "$@"; do
        object="$build/$(basename "${file%.c}").o"
        x86_64-w64-mingw32-gcc-posix -O2 "${flags[@]}" -c "$file" -o "$object"
        objects+=("$object")
    done
    rm -f "$prefix/lib/$library.a"
    x86_64-w64-mingw32-ar rcs "$prefix/lib/$library.a" "${objects[@]}"
}

zlib=/usr/x86_64-w64-mingw32/lib/libz.a
[ -f "$zlib" ] || { echo "missing $zlib (apt-get install libz-mingw-w64-dev)" >&2; exit 1; }

png_src=$(source_dir libpng1.6)
[ -f "$png_src/CMakeLists.txt" ] || { echo "no libpng sources in '$png_src'" >&2; exit 1; }
build_cmake libpng "$png_src" \
    -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DSKIP_INSTALL_PROGRAMS=ON \
    -DZLIB_LIBRARY="$zlib" -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include

jpeg_src=$(source_dir libjpeg-turbo)
[ -f "$jpeg_src/CMakeLists.txt" ] || { echo "no libjpeg-turbo sources in '$jpeg_src'" >&2; exit 1; }
build_cmake libjpeg "$jpeg_src" \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF -DWITH_JPEG8=OFF \
    -DCMAKE_INSTALL_BINDIR="$prefix/bin" -DCMAKE_INSTALL_LIBDIR="$prefix/lib" \
    -DCMAKE_INSTALL_INCLUDEDIR="$prefix/include"

# JUCE includes jpeglib.h with JPEG_INTERNALS, so it needs the internal header too. Built with GCC, JUCE
# also looks for libjpeg's boolean in the namespace it includes jpeglib.h into, where libjpeg's Windows
# configuration does not declare it (it leaves it to rpcndr.h): the wrapper declares the same type there.
install -m 644 "$jpeg_src/jpegint.h" "$prefix/include/jpegint.h"
mkdir -p "$prefix/include/juce-jpeg"
cat > "$prefix/include/juce-jpeg/jpeglib.h" << 'EOF'
typedef unsigned char boolean; /* libjpeg's own MinGW type, as rpcndr.h declares it */
#include_next <jpeglib.h>
EOF

# SQLite for the board history. Debian's source package holds SQLite's source tree, not the single-file
# amalgamation: its own build generates sqlite3.c on the host (the generator needs tclsh), and MinGW's GCC
# compiles that one file into a static library.
sqlite_src=$(source_dir sqlite3)
[ -f "$sqlite_src/configure" ] || { echo "no sqlite sources in '$sqlite_src'" >&2; exit 1; }
sqlite_stamp="$prefix/.built-sqlite"
if [ ! -f "$sqlite_stamp" ]; then
    echo "== building sqlite for MinGW-w64"
    sqlite_build="$deps/build/sqlite"
    rm -rf "$sqlite_build"
    mkdir -p "$sqlite_build" "$prefix/lib" "$prefix/include"
    (cd "$sqlite_build" && "$sqlite_src/configure" --disable-tcl > configure.log 2>&1 && make sqlite3.c > make.log 2>&1) \
        || { tail -n 40 "$sqlite_build/configure.log" "$sqlite_build/make.log" >&2; exit 1; }
    c_library libsqlite3 "$sqlite_build" -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION=1 -- "$sqlite_build/sqlite3.c"
    install -m 644 "$sqlite_build/sqlite3.h" "$sqlite_src/src/sqlite3ext.h" "$prefix/include/"
    touch "$sqlite_stamp"
fi

# The C runtime functions that msvcrt.dll lacks and JUCE's code expects when clang compiles it.
compat_src="$repo/tools/win/mingw_crt_compat.c"
compat_stamp="$prefix/.built-compat-$(sha1sum "$compat_src" | cut -c 1-12)"
if [ ! -f "$compat_stamp" ]; then
    echo "== building the C runtime compatibility library"
    rm -f "$prefix"/.built-compat-*
    c_library libvur_mingw_compat "$deps/build/compat" -g -Wall -Wextra -- "$compat_src"
    touch "$compat_stamp"
fi

# libmodbus for the PLC link. Debian's source package holds the autotools sources without a generated
# configure; the library is four C files, and its own Windows configuration (src/win32/config.h.win32) says
# what MinGW's C library has, so MinGW's GCC compiles them directly, as for SQLite.
# Its TCP backend gets tools/win/libmodbus-winsock.patch, on a copy of modbus-tcp.c in the build folder (the
# unpacked source stays as Debian ships it): Winsock reports a refused non-blocking connect in select's
# exception set, which the backend does not watch, so each connection attempt to a PLC that is away lasted
# the whole response time-out and failed without a reason; and Winsock's errors never reach errno, which
# the library and the link read. The stamp names the patch, so a changed patch rebuilds the library.
modbus_src=$(source_dir libmodbus)
[ -f "$modbus_src/src/modbus.c" ] || { echo "no libmodbus sources in '$modbus_src'" >&2; exit 1; }
modbus_patch="$repo/tools/win/libmodbus-winsock.patch"
modbus_stamp="$prefix/.built-libmodbus-$(sha1sum "$modbus_patch" | cut -c 1-12)"
if [ ! -f "$modbus_stamp" ]; then
    echo "== building libmodbus for MinGW-w64"
    rm -f "$prefix"/.built-libmodbus*
    modbus_build="$deps/build/libmodbus"
    rm -rf "$modbus_build"
    mkdir -p "$modbus_build/src"
    cp "$modbus_src/src/modbus-tcp.c" "$modbus_build/src/modbus-tcp.c"
    patch -s -d "$modbus_build" -p1 < "$modbus_patch" || { echo "libmodbus-winsock.patch does not apply" >&2; exit 1; }
    mkdir -p "$modbus_build" "$prefix/lib" "$prefix/include/modbus"
    cp "$modbus_src/src/win32/config.h.win32" "$modbus_build/config.h"
    version=$(sed -n 's/^m4_define(\[libmodbus_version_\(major\|minor\|micro\)\], \[\([0-9]*\)\])/\1 \2/p' "$modbus_src/configure.ac")
    major=$(awk '$1 == "major" { print $2 }' <<< "$version")
    minor=$(awk '$1 == "minor" { print $2 }' <<< "$version")
    micro=$(awk '$1 == "micro" { print $2 }' <<< "$version")
    [ -n "$major" ] && [ -n "$minor" ] && [ -n "$micro" ] || { echo "no libmodbus version in configure.ac" >&2; exit 1; }
    sed -e "s/@LIBMODBUS_VERSION_MAJOR@/$major/; s/@LIBMODBUS_VERSION_MINOR@/$minor/; s/@LIBMODBUS_VERSION_MICRO@/$micro/" \
        -e "s/@LIBMODBUS_VERSION@/$major.$minor.$micro/g" "$modbus_src/src/modbus-version.h.in" > "$modbus_build/modbus-version.h"
    c_library libmodbus "$modbus_build" -I"$modbus_build" -I"$modbus_src/src" -- \
        "$modbus_src"/src/{modbus,modbus-data,modbus-rtu}.c "$modbus_build/src/modbus-tcp.c"
    install -m 644 "$modbus_src"/src/modbus.h "$modbus_src"/src/modbus-tcp.h "$modbus_src"/src/modbus-rtu.h \
        "$modbus_build/modbus-version.h" "$prefix/include/modbus/"
    touch "$modbus_stamp"
fi

# OpenSSL for libpq's TLS to the plant database: only the two static libraries and their headers. The
# library loads no code at run time (no engines, no provider modules, no legacy provider), and keeps the
# protocols and ciphers a TLS 1.2/1.3 client needs; Configure builds outside the unpacked source.
# libpq has OpenSSL read its configuration file, from the folder compiled in: that is the folder OpenSSL's
# own Windows builds use, which only administrators can write, not the build machine's prefix (a path
# like that would name a folder on whatever drive the monitor runs from).
openssl_src=$(source_dir openssl)
[ -f "$openssl_src/Configure" ] || { echo "no OpenSSL sources in '$openssl_src'" >&2; exit 1; }
openssl_stamp="$prefix/.built-openssl"
if [ ! -f "$openssl_stamp" ]; then
    echo "== building OpenSSL for MinGW-w64"
    openssl_build="$deps/build/openssl"
    openssl_dir="C:/Program Files/Common Files/SSL"
    rm -rf "$openssl_build"
    mkdir -p "$openssl_build"
    start=$SECONDS
    (cd "$openssl_build" && "$openssl_src/Configure" mingw64 --cross-compile-prefix=x86_64-w64-mingw32- \
        CC=gcc-posix --prefix="$prefix" --libdir=lib \
        no-shared no-tests no-engine no-legacy no-module no-dso no-comp \
        no-ssl3 no-dtls no-srp no-ui-console > configure.log 2>&1 \
        && make -j"$jobs" OPENSSLDIR="$openssl_dir" MODULESDIR="$openssl_dir/modules" build_libs > make.log 2>&1 \
        && make install_dev > install.log 2>&1) \
        || { tail -n 60 "$openssl_build"/*.log >&2; exit 1; }
    echo "   OpenSSL built in $((SECONDS - start)) s"
    touch "$openssl_stamp"
fi

# libpq, PostgreSQL's client library, for the monitor's plant database, with OpenSSL for TLS. PostgreSQL's
# configure knows MinGW; only libpq and what it links (the frontend libpgport and libpgcommon, after the
# headers the backend's Makefile generates) are built. libpq's own link takes their _shlib variants, which
# on Windows are compiled exactly as the plain ones (no shared-library flags there), and each _shlib object
# is built after its plain twin: the plain archives alone give the same code at half the compile time.
# On Windows libpq's own Makefile makes a DLL and calls its import library libpq.a, so the static libpq.a
# is archived from the same objects here.
# On Windows libpq brings its own small pthread functions (pthread-win32.c, over its own types), whose names
# clash with MinGW's winpthreads in a static link: they are renamed inside libpq.a, which keeps libpq on
# its own implementation and the programs on winpthreads.
pg_src=$(source_dir postgresql-15)
[ -f "$pg_src/configure" ] || { echo "no PostgreSQL sources in '$pg_src'" >&2; exit 1; }
pg_stamp="$prefix/.built-libpq"
if [ ! -f "$pg_stamp" ]; then
    echo "== building libpq for MinGW-w64"
    pg_build="$deps/build/libpq"
    rm -rf "$pg_build"
    mkdir -p "$pg_build"
    start=$SECONDS
    printf '%s\n' 'libpq-static.a: $(filter-out $(WIN32RES),$(OBJS))' '	rm -f $@' '	$(AR) crs $@ $^' > "$pg_build/static.mk"
    (cd "$pg_build" && "$pg_src/configure" --host=x86_64-w64-mingw32 CC=x86_64-w64-mingw32-gcc-posix \
        AR=x86_64-w64-mingw32-ar CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib" \
        LIBS="-lcrypt32 -lws2_32" --with-ssl=openssl --without-readline --without-zlib --without-icu \
        --without-lz4 --without-zstd --without-ldap --without-gssapi --disable-nls > configure.log 2>&1 \
        && make -C src/backend generated-headers > make.log 2>&1 \
        && make -C src/port -j"$jobs" libpgport.a >> make.log 2>&1 \
        && make -C src/common -j"$jobs" libpgcommon.a >> make.log 2>&1 \
        && make -C src/interfaces/libpq -j"$jobs" -f Makefile -f "$pg_build/static.mk" libpq-static.a >> make.log 2>&1) \
        || { tail -n 60 "$pg_build"/*.log >&2; exit 1; }
    for f in getspecific mutex_init mutex_lock mutex_unlock self setspecific; do
        echo "pthread_$f pq_win32_pthread_$f"
    done > "$pg_build/pthread.syms"
    x86_64-w64-mingw32-objcopy --redefine-syms="$pg_build/pthread.syms" "$pg_build/src/interfaces/libpq/libpq-static.a"
    if x86_64-w64-mingw32-nm "$pg_build/src/interfaces/libpq/libpq-static.a" | grep -q ' [TU] pthread_'; then
        echo "libpq.a still names pthread functions of its own" >&2
        exit 1
    fi
    install -m 644 "$pg_build/src/interfaces/libpq/libpq-static.a" "$prefix/lib/libpq.a"
    install -m 644 "$pg_build/src/common/libpgcommon.a" "$pg_build/src/port/libpgport.a" "$prefix/lib/"
    install -m 644 "$pg_src/src/interfaces/libpq/libpq-fe.h" "$pg_src/src/include/postgres_ext.h" \
        "$pg_build/src/include/pg_config_ext.h" "$prefix/include/"
    echo "   libpq built in $((SECONDS - start)) s"
    touch "$pg_stamp"
fi

build_cmake googletest /usr/src/googletest -DBUILD_GMOCK=OFF -Dgtest_disable_pthreads=OFF

echo "== MinGW-w64 libraries ready in $prefix"
