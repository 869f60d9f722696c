#!/usr/bin/env bash
# The Debian package of the Linux build, as cpack makes it from BUILD_DIR's programs (into a folder of its
# own, so that BUILD_DIR keeps no package): the programs in /usr/bin (vur-plant too when built with the plant database client), a Depends that names the package
# of every library a program links, and a vur-report that runs from the unpacked package.
#
#   tests/linux/test_deb_package.sh BUILD_DIR
#
# Build the programs first (tools/build.sh builds them all; cpack builds nothing).
set -uo pipefail

build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vur-deb-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

failures=()
fail() { failures+=("$1"); }

programs=(vur vur-opc-sim vur-meter-sim vur-report)
# A build with the plant database client carries vur-plant too (and Depends then names libpq5, which the
# monitor links as well).
if grep -q '^VUR_WITH_PLANT:BOOL=ON$' "$build/CMakeCache.txt" 2> /dev/null; then
    programs+=(vur-plant)
fi
for program in "${programs[@]}"; do
    if [ ! -x "$build/bin/$program" ]; then
        echo "FAILED: deb package: $build/bin/$program is not built (tools/build.sh builds every program)"
        exit 1
    fi
done

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" > "$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    echo "FAILED: deb package: cpack could not make it"
    exit 1
fi
deb=$(ls "$work"/out/vur_*.deb 2> /dev/null | head -n 1)
if [ -z "$deb" ]; then
    cat "$work/cpack.log"
    echo "FAILED: deb package: cpack made no vur_*.deb"
    exit 1
fi

contents=$(dpkg-deb -c "$deb")
for program in "${programs[@]}"; do
    grep -Eq "^-rwxr-xr-x .* \./usr/bin/$program\$" <<< "$contents" || fail "no program /usr/bin/$program in the package"
done

# The package names in Depends, without versions; alternatives count each.
depends=$(dpkg-deb -f "$deb" Depends)
declare -A named=()
IFS=',|' read -ra entries <<< "$depends"
for entry in "${entries[@]}"; do
    read -r name _ <<< "$entry"
    [ -n "$name" ] && named[$name]=1
done
# apt itself depends on these: every system that can install the package has them.
for base in libc6 libgcc-s1 libstdc++6; do
    named[$base]=1
done

# The Debian package that holds a library file, whichever of /lib and /usr/lib dpkg knows it under.
owner_of()
{
    local path
    for path in "$1" "$(realpath "$1")"; do
        for candidate in "$path" "${path#/usr}" "/usr$path"; do
            local line
            line=$(dpkg -S "$candidate" 2> /dev/null | head -n 1)
            if [ -n "$line" ]; then
                echo "${line%%:*}"
                return
            fi
        done
    done
}

dpkg-deb -x "$deb" "$work/root"
for program in "${programs[@]}"; do
    file="$work/root/usr/bin/$program"
    [ -f "$file" ] || continue
    declare -A where=()
    while read -r soname arrow path _; do
        [ "$arrow" = "=>" ] && where[$soname]=$path
    done < <(ldd "$file")
    for soname in $(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        path=${where[$soname]:-}
        if [ -z "$path" ] || [ "$path" = "not" ]; then
            fail "$program links $soname, which this system does not have"
            continue
        fi
        owner=$(owner_of "$path")
        if [ -z "$owner" ]; then
            fail "$program links $soname ($path), which belongs to no Debian package"
        elif [ -z "${named[$owner]:-}" ]; then
            fail "$program links $soname of the package $owner, which Depends does not name: $depends"
        fi
    done
    unset where
done

# The report tool from the package itself, not from the build folder.
if [ -f "$work/root/usr/bin/vur-report" ]; then
    help=$("$work/root/usr/bin/vur-report" --help 2>&1)
    status=$?
    [ $status -eq 0 ] || fail "vur-report --help from the package ended with status $status: $help"
    grep -q "^usage: vur-report DATABASE" <<< "$help" || fail "vur-report --help from the package printed no usage: $help"
fi

if [ ${#failures[@]} -gt 0 ]; then
    printf 'FAILED: deb package %s:\n' "$(basename "$deb")"
    printf '  %s\n' "${failures[@]}"
    exit 1
fi
echo "passed: $(basename "$deb") holds ${programs[*]} and depends on the packages of every library they link"
