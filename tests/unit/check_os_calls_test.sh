#!/bin/sh
# The check of scripts/check-os-calls.sh against planted trees: each system header or system
# branch in a core folder fails it, the standard library and platform/ headers pass.
set -u
check=${1:?check script}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# expect <pass|fail> <folder> <line>
expect() {
    rm -rf "$work/tree"
    mkdir -p "$work/tree/$2"
    printf '#include <vector>\n#include "platform/socket.h"\n%s\n' "$3" >"$work/tree/$2/x.cpp"
    if sh "$check" "$work/tree" >/dev/null 2>&1; then got=pass; else got=fail; fi
    if [ "$got" != "$1" ]; then
        echo "expected $1, got $got: $2/x.cpp with: $3"
        failures=$((failures + 1))
    fi
}

expect pass link '#include <cstdint>'
expect pass cli '#include <filesystem>'
expect fail link '#include <sys/socket.h>'
expect fail image '#include <fcntl.h>'
expect fail detect '#include <libudev.h>'
expect fail recovery '#include <dirent.h>'
expect fail cli '#include <csignal>'
expect fail cli '  #  include <windows.h>'
expect fail detect '#include <winsock2.h>'
expect fail link '#ifdef _WIN32'
expect fail image '#if defined(__linux__)'
# The boot loader's own code and platform/ itself are not the core.
expect pass platform '#include <sys/socket.h>'
expect pass image/flashwriter '#include <stdint.h>'

[ "$failures" -eq 0 ] || exit 1
# And the source tree itself holds to it.
sh "$check" "${2:?source folder}"
