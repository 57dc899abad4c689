#!/bin/sh
# The core (link/, image/, detect/, recovery/) and the console (cli/) reach the operating
# system only through platform/: their angle-bracket includes are C++ standard library headers
# and nothing else, and no system is named in a preprocessor condition. (Qt headers are the
# matter of the check of Qt and user-interface includes, not of this one.)
# Usage: check-os-calls.sh <source-dir>; exit status 1 and each offending line when broken.
set -eu
root=${1:?source folder}
standard='algorithm|any|array|atomic|barrier|bit|bitset|cassert|cctype|cerrno|cfloat|charconv|chrono|cinttypes|climits|clocale|cmath|compare|complex|concepts|condition_variable|coroutine|cstdarg|cstddef|cstdint|cstdio|cstdlib|cstring|ctime|cuchar|cwchar|cwctype|deque|exception|execution|expected|filesystem|format|forward_list|fstream|functional|future|initializer_list|iomanip|ios|iosfwd|iostream|istream|iterator|latch|limits|list|locale|map|memory|memory_resource|mutex|new|numbers|numeric|optional|ostream|queue|random|ranges|ratio|regex|scoped_allocator|semaphore|set|shared_mutex|source_location|span|sstream|stack|stdexcept|stop_token|streambuf|string|string_view|syncstream|system_error|thread|tuple|type_traits|typeindex|typeinfo|unordered_map|unordered_set|utility|valarray|variant|vector|version|gtest/gtest.h'
status=0
for folder in link image detect recovery cli; do
    [ -d "$root/$folder" ] || continue
    files=$(find "$root/$folder" -path "$root/image/flashwriter" -prune -o \
        \( -name '*.cpp' -o -name '*.h' \) -print)
    [ -n "$files" ] || continue
    # shellcheck disable=SC2086
    bad=$(grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<' $files |
        grep -vE "<($standard)>" | grep -vE '<Q[A-Za-z]*(/[A-Za-z]+)?>' || true)
    if [ -n "$bad" ]; then
        echo "$bad" | sed 's/$/   <- a system header outside platform\//'
        status=1
    fi
    # shellcheck disable=SC2086
    bad=$(grep -HnE '^[[:space:]]*#[[:space:]]*(if|ifdef|ifndef|elif)\b.*(_WIN32|_WIN64|__linux__|__unix__|__APPLE__|_MSC_VER|__MINGW)' $files || true)
    if [ -n "$bad" ]; then
        echo "$bad" | sed 's/$/   <- a system branch outside platform\//'
        status=1
    fi
done
exit $status
