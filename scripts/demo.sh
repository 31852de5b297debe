#!/usr/bin/env bash
# Installs what is missing, builds Corvane into build/ and shows it at work on a demo database
# (a shop's stock list as counted in two years, made fresh by corvane-cli demo).
# With a display (DISPLAY or WAYLAND_DISPLAY set) it starts the desktop program on that
# database: pick the file in the dialog, then Table 1 Stock2024, Table 2 Stock2023, key ItemNo.
# Without one it runs the same comparison with the command line.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"

bash "$root/scripts/install-deps.sh" --no-test-tools

generator=()
[[ -f "$build/CMakeCache.txt" ]] || generator=(-G Ninja)
cmake -S "$root" -B "$build" "${generator[@]}" >/dev/null

desktop=0
if [[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]]; then
    desktop=1
fi
targets=(corvane-cli)
((desktop)) && targets+=(corvane)
cmake --build "$build" --target "${targets[@]}" -j "$(nproc)"
cli="$build/src/cli/corvane-cli"

mkdir -p "$build/demo"
db="$build/demo/demo.mdb"
rm -f "$db"

show() {
    echo
    echo "\$ corvane-cli $*"
    "$cli" "$@"
}
show demo "$db"

if ((desktop)); then
    echo
    echo "Starting the desktop program on $db"
    echo "(in the dialog confirm the file; then Table 1 Stock2024, Table 2 Stock2023, key ItemNo)"
    exec "$build/src/app/corvane" "$db"
fi

echo
echo "No display here (neither DISPLAY nor WAYLAND_DISPLAY is set), so the desktop program"
echo "cannot open its windows: running the same comparison with the command line instead."
show compare "$db" --table1 Stock2024 --table2 Stock2023 --key ItemNo
show tables "$db"
