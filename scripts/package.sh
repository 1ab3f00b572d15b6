#!/usr/bin/env bash
# Builds the Debian package of the server with CPack and checks it:
#   scripts/package.sh            -> build/zuziriderazu_<version>_<arch>.deb
#   ZD_PACKAGE_BUILD=DIR scripts/package.sh   another build tree
# The package holds the server, zd-project, zd-client, the drivers (ModbusLink,
# MqttLink, ApiWriterLink) and the
# translations, the systemd unit zuziriderazu.service and the scripts that
# make the zuziriderazu system user. Checked here: the unit with
# systemd-analyze verify against the package's own files, and that no
# private key is inside.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${ZD_PACKAGE_BUILD:-build}

scripts/setup.sh
cmake -S . -B "$BUILD" -G Ninja >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target zuziriderazu zd-project zd-client ModbusLink MqttLink \
    ApiWriterLink zd_translations
rm -f "$BUILD"/zuziriderazu_*.deb
(cd "$BUILD" && cpack -G DEB -D CPACK_STRIP_FILES=ON >/dev/null)
deb=$(ls "$BUILD"/zuziriderazu_*.deb)

CHECK=$(mktemp -d /tmp/zd-package.XXXXXX)
trap 'rm -rf "$CHECK"' EXIT
dpkg-deb -x "$deb" "$CHECK/root"
dpkg-deb -e "$deb" "$CHECK/control"

# The unit as installed, its program taken from the package (systemd-analyze
# checks that ExecStart names an executable).
mkdir -p "$CHECK/unit"
sed "s|^ExecStart=/usr/bin/zuziriderazu |ExecStart=$CHECK/root/usr/bin/zuziriderazu |" \
    "$CHECK/root/usr/lib/systemd/system/zuziriderazu.service" > "$CHECK/unit/zuziriderazu.service"
grep -q "^ExecStart=$CHECK/root/usr/bin/zuziriderazu " "$CHECK/unit/zuziriderazu.service"
systemd-analyze verify --man=no "$CHECK/unit/zuziriderazu.service"
echo "package: systemd-analyze verify zuziriderazu.service: no findings"

if grep -rlE -- "-----BEGIN ([A-Z]+ )?PRIVATE KEY-----" "$CHECK/root" >/dev/null; then
    echo "package: a private key is inside the package:" >&2
    grep -rlE -- "-----BEGIN ([A-Z]+ )?PRIVATE KEY-----" "$CHECK/root" >&2
    exit 1
fi

echo "package: $deb"
dpkg-deb --info "$deb" | sed -n 's/^ \(Package\|Version\|Architecture\|Depends\|Installed-Size\):/  \1:/p'
dpkg-deb --contents "$deb" | awk '{ print "  " $6 ($7 ? " " $7 " " $8 : "") }'
