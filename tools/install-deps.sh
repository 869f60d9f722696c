#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need. Idempotent; asks apt only for what
# is missing. With --windows it adds the MinGW-w64 cross toolchain, Wine and NSIS.
#
# The packages it installs (and only those) are recorded in /var/lib/vur-dev/installed-packages, so that
# `tools/run-tests.sh --fresh` can take the machine back to the state before the project touched it.
set -euo pipefail

# python3-serial-asyncio is only a recommendation of python3-pymodbus, which --no-install-recommends leaves
# out, but pymodbus's server module imports it (and with it python3-serial): the tests' Modbus PLC needs it.
packages=(
    build-essential cmake pkgconf git python3 curl
    juce-modules-source libfreetype-dev libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev
    libpng-dev libjpeg-dev zlib1g-dev libsqlite3-dev
    postgresql-15 postgresql-client-15 libpq-dev
    libcpp-httplib-dev libssl-dev openssl chromium wrk
    libmodbus-dev python3-pymodbus python3-serial-asyncio
    googletest libgtest-dev libbenchmark-dev
    clang libclang-rt-14-dev
    xvfb xauth xdotool imagemagick fonts-dejavu-core fontconfig-config
)
if [[ "${1:-}" == "--windows" ]]; then
    packages+=(
        g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64
        libz-mingw-w64-dev wine wine64 nsis clang lld llvm dpkg-dev tcl
    )
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [[ ${#missing[@]} -gt 0 ]]; then
    sudo_cmd=()
    [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -q
    "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"

    record=/var/lib/vur-dev/installed-packages
    "${sudo_cmd[@]}" mkdir -p "$(dirname "$record")"
    printf '%s\n' "${missing[@]}" | "${sudo_cmd[@]}" tee -a "$record" > /dev/null
fi

# The plant view's chart library, which vur-plant builds into itself, and the browser driver of its tests (it
# drives Debian's chromium; no browser is downloaded), each as pinned in its package-lock.json.
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
command -v npm > /dev/null || { echo "install-deps: npm (with node) is needed for the plant view" >&2; exit 1; }
for web in "$top/tools/plant/web" "$top/tests/plant-view/browser"; do
    # Again only when what is installed is not what the lock pins.
    if ! (cd "$web" && node -e 'const a = require("./package-lock.json").packages, b = require("./node_modules/.package-lock.json").packages;
            for (const k in a) if (k && (!b[k] || b[k].version !== a[k].version)) process.exit(1)' 2> /dev/null); then
        (cd "$web" && npm ci --no-audit --no-fund --ignore-scripts)
    fi
done
