#!/usr/bin/env bash
# Installs the Debian packages that are missing, nothing else. Sourced by the scripts; run
# directly (scripts/deps.sh) it installs them for a plain build.
QUILLON_PACKAGES=(
    cmake g++ make pkg-config
    qtbase5-dev libcurl4-openssl-dev zlib1g-dev
    qt6-base-dev # Qt 6 Core, Network and Widgets (the second build and its desktop example)
    libcpp-httplib-dev libgtest-dev python3-pyftpdlib
    libsqlite3-dev nlohmann-json3-dev
    golang-github-mozillazg-go-pinyin-dev
    libsimdjson-dev libbenchmark-dev
    dpkg-dev file
    libssl-dev openssl
    python3 man-db groff-base
    xvfb xauth xdotool fonts-wqy-microhei
)
# What scripts/hardening.sh adds: the fuzz and portable builds' compiler, the sanitizers'
# runtime, and valgrind.
QUILLON_HARDENING_PACKAGES=(clang libclang-rt-14-dev valgrind)

quillon_install_missing() {
    local missing=() p
    for p in "${QUILLON_PACKAGES[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    # Waits for another apt or dpkg run to finish instead of failing at once.
    local lock=(-o DPkg::Lock::Timeout=900)
    $sudo apt-get "${lock[@]}" update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get "${lock[@]}" install -y -qq --no-install-recommends "${missing[@]}"
}

quillon_build() {
    local dir=$1; shift
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
    cmake --build "$dir" -j "$(nproc)"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    set -euo pipefail
    quillon_install_missing "$@"
fi
