#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
# Idempotent: when everything is present it returns within a second.
set -euo pipefail

PACKAGES=(
    build-essential cmake ninja-build pkg-config ccache git sqlite3
    qtbase5-dev qtbase5-dev-tools libqt5sql5-sqlite libqt5sql5-psql libqt5sql5-odbc
    qtscript5-dev qttools5-dev qttools5-dev-tools libqt5svg5-dev
    libssl-dev openssl xvfb xauth trayer
    postgresql postgresql-client odbc-postgresql libsqlite3-dev zlib1g-dev
    python3-aiosmtpd libmodbus-dev python3-pymodbus python3-serial-asyncio
    mosquitto mosquitto-clients libmosquitto-dev
    libzip-dev libpugixml-dev
    libsystemd-dev libmicrohttpd-dev libboost-dev systemd dpkg-dev fakeroot
    clang libclang-rt-14-dev
    libargon2-dev
    chromium chromium-driver python3-selenium
)

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq -o DPkg::Lock::Timeout=600
$SUDO apt-get install -y -qq -o DPkg::Lock::Timeout=600 --no-install-recommends "${missing[@]}"
