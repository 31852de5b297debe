#!/usr/bin/env bash
# Installs what building and testing Corvane needs on Debian 12: compilers and build tools,
# GoogleTest and Google Benchmark, Qt 6 Widgets and Print Support, and the independent Jet
# readers the tests compare with (mdbtools, and mdb-reader through npm in test-tools/).
# Installs only what is missing; under CI (CI=true) it refreshes the package lists and asks
# for every package, which is quick when they are all there.
# Usage: scripts/install-deps.sh [--no-test-tools]   (skips npm and the oracle readers)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
test_tools=1
[[ ${1:-} == --no-test-tools ]] && test_tools=0

packages=(build-essential cmake ninja-build clang libclang-rt-14-dev clang-format
    googletest libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
    sqlite3 sqlite3-tools time
    qt6-base-dev libqt6printsupport6 fonts-liberation2)
if ((test_tools)); then
    packages+=(mdbtools poppler-utils cups printer-driver-cups-pdf)
    # Node.js with npm may come from elsewhere (and then conflict with Debian's npm package):
    # take Debian's only when either is missing.
    if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
        packages+=(nodejs npm)
    fi
fi

sudo=()
if ((EUID != 0)); then
    command -v sudo >/dev/null || { echo "install-deps: run as root or install sudo" >&2; exit 1; }
    sudo=(sudo)
fi

installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

wanted=()
for p in "${packages[@]}"; do
    if [[ ${CI:-} == true ]] || ! installed "$p"; then
        wanted+=("$p")
    fi
done
if ((${#wanted[@]} > 0)); then
    echo "install-deps: apt-get install ${wanted[*]}"
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -q
    "${sudo[@]}" apt-get install -y -q --no-install-recommends "${wanted[@]}" </dev/null
fi

if ((test_tools)); then
    tools="$root/test-tools"
    stamp="$tools/node_modules/.package-lock.json"
    if [[ ${CI:-} == true || ! -f $stamp || $tools/package-lock.json -nt $stamp ]]; then
        echo "install-deps: npm ci in test-tools/"
        (cd "$tools" && npm ci --no-audit --no-fund --loglevel=error </dev/null)
    fi
fi
