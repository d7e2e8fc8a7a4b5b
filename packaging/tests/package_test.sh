#!/usr/bin/env bash
# The Debian package, judged by Debian's tools: cpack builds harmolith_<version>_amd64.deb
# from the install rules, dpkg-deb shows its layout and computed dependencies, lintian finds
# no error, and dpkg installs it into a throwaway root (never the machine's own /usr), where
# the postinst registers it and the editor starts; removing it takes the machine registry
# and leaves the user's files alone.
#   package_test.sh <build dir>
set -euo pipefail
build=$(cd "$1" && pwd -P)
work=$(mktemp -d "${TMPDIR:-/tmp}/package-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1) || {
    cat "$work/cpack.log" >&2
    echo "FAIL: cpack did not build the package" >&2
    exit 1
}
deb=$(ls "$work"/pkg/harmolith_*_amd64.deb)

depends=$(dpkg-deb --field "$deb" Depends)
for dep in libc6 libstdc++6 libqt6widgets6 libavformat59 libflac++10 libmp3lame0 libjack; do
    grep -q "$dep" <<<"$depends" || fail "the computed dependencies lack $dep: $depends"
done
dpkg-deb --contents "$deb" | awk '{print $6}' >"$work/contents"
for f in ./usr/bin/harmolith ./usr/bin/ostrand ./usr/bin/wendmoor ./usr/lib/harmolith/libquillon.so \
    ./usr/lib/harmolith/harmolith-register ./usr/lib/vst/Hushline.so ./usr/lib/vst/Tonebend.so \
    ./usr/lib/vst/Snapfree.so ./usr/share/applications/harmolith.desktop ./usr/share/mime/packages/harmolith.xml \
    ./usr/share/icons/hicolor/256x256/apps/harmolith.png ./usr/share/doc/harmolith/copyright; do
    grep -qxF "$f" "$work/contents" || fail "the package lacks $f"
done
grep -q '/registry' "$work/contents" && fail "the package ships a registry: $(grep /registry "$work/contents")"

# lintian finds neither errors nor warnings; its notes are explained in the README's Install section.
lintian -I --pedantic --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1 || true
grep '^[EW]:' "$work/lintian.txt" && fail "lintian reports errors or warnings"
grep '^[IP]:' "$work/lintian.txt" || true

# A throwaway root with a dpkg database of its own. The maintainer scripts run outside it
# (the root holds no system to chroot into) and find it through DPKG_ROOT.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_RUNTIME_DIR=$work/run TMPDIR=$work/tmp
mkdir -p "$XDG_CONFIG_HOME/vornwerk" "$XDG_RUNTIME_DIR" "$TMPDIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset VORNWERK_REGISTRY_DIR VORNWERK_MACHINE_REGISTRY_DIR
printf 'HARMOLITH REGISTRY 1\n[Software\\Vornwerk\\Common]\n' >"$XDG_CONFIG_HOME/vornwerk/HKEY_CURRENT_USER.hive"
# The root holds no system: a stand-in package provides every dependency, so that dpkg
# configures the package and runs its triggers as on a machine that has them.
mkdir -p "$work/deps-pkg/DEBIAN"
provides=$(tr ',' '\n' <<<"$depends" | sed 's/|.*//; s/(.*)//; s/ //g' | grep . | sed 's/$/ (= 99:99)/' | paste -sd, -)
printf 'Package: test-system\nVersion: 1\nArchitecture: amd64\nMaintainer: Test <test@example.org>\nProvides: %s\nDescription: the system\n' \
    "$provides" >"$work/deps-pkg/DEBIAN/control"
dpkg-deb --build "$work/deps-pkg" "$work/test-system.deb" >/dev/null
dpkg="dpkg --root=$root --force-script-chrootless --log=$work/dpkg.log"
$dpkg -i "$work/test-system.deb" >/dev/null 2>&1 || fail "the stand-in for the system did not install"
$dpkg -i "$deb" >"$work/dpkg-i.log" 2>&1 || fail "dpkg -i failed: $(cat "$work/dpkg-i.log")"
hive=$root/usr/lib/harmolith/registry/HKEY_LOCAL_MACHINE.hive
grep -qF "sz:\"$root/usr/lib/harmolith/libquillon.so\"" "$hive" || fail "the postinst did not register the servers"
printf 'dialog IDCANCEL 108\nwait idle\nquery title\nquit\n' >"$work/start.txt"
QT_QPA_PLATFORM=offscreen HARMOLITH_TEST_SCRIPT=$work/start.txt "$root/usr/bin/harmolith" >"$work/editor.log" 2>&1 ||
    fail "the installed editor did not start: $(cat "$work/editor.log")"
grep -q '^title: Harmolith' "$work/start.txt.answers" 2>/dev/null || fail "the editor's frame did not come up"
[ -f "$XDG_CONFIG_HOME/vornwerk/HKEY_CURRENT_USER.hive" ] || fail "the user's hive went away"

# An ordinary user: the machine hive is only read, the user's own is made on the first start.
chmod 755 "$work"
user=$work/nobody
mkdir -p "$user/home" "$user/run" "$user/tmp"
chmod 700 "$user/run"
cp "$work/start.txt" "$user/start.txt"
chown -R 65534:65534 "$user"
cp "$hive" "$work/machine.hive"
setpriv --reuid=65534 --regid=65534 --clear-groups env -i PATH=/usr/bin:/bin HOME="$user/home" \
    XDG_RUNTIME_DIR="$user/run" TMPDIR="$user/tmp" QT_QPA_PLATFORM=offscreen HARMOLITH_TEST_SCRIPT="$user/start.txt" \
    "$root/usr/bin/harmolith" >"$work/nobody.log" 2>&1 || fail "the editor did not start for a user: $(cat "$work/nobody.log")"
grep -q '^title: Harmolith' "$user/start.txt.answers" 2>/dev/null || fail "the user's editor did not come up"
[ -f "$user/home/.config/vornwerk/HKEY_CURRENT_USER.hive" ] || fail "the user's hive was not made on the first start"
cmp -s "$hive" "$work/machine.hive" || fail "a user's start changed the machine hive"
cp "$XDG_CONFIG_HOME/vornwerk/HKEY_CURRENT_USER.hive" "$work/user.hive"

# A LADSPA plug-in package installed afterwards: the trigger registers its plug-in.
mkdir -p "$work/ladspa-pkg/DEBIAN" "$work/ladspa-pkg/usr/lib/ladspa"
cp /usr/lib/ladspa/amp.so "$work/ladspa-pkg/usr/lib/ladspa/"
printf 'Package: test-ladspa\nVersion: 1\nArchitecture: amd64\nMaintainer: Test <test@example.org>\nDescription: a LADSPA plug-in\n' \
    >"$work/ladspa-pkg/DEBIAN/control"
dpkg-deb --build "$work/ladspa-pkg" "$work/test-ladspa.deb" >/dev/null
$dpkg -i "$work/test-ladspa.deb" >"$work/dpkg-ladspa.log" 2>&1 || fail "the plug-in package did not install: $(cat "$work/dpkg-ladspa.log")"
grep -qF "\"LadspaLibrary\"=sz:\"$root/usr/lib/ladspa/amp.so\"" "$hive" ||
    fail "the trigger did not register the new LADSPA plug-in: $(cat "$work/dpkg-ladspa.log")"
$dpkg -r test-ladspa >/dev/null 2>&1 || fail "the plug-in package did not go"

$dpkg -r harmolith >"$work/dpkg-r.log" 2>&1 || fail "dpkg -r failed: $(cat "$work/dpkg-r.log")"
[ -e "$root/usr/lib/harmolith" ] && fail "removal left $(find "$root/usr/lib/harmolith")"
[ -e "$root/usr/bin/harmolith" ] && fail "removal left the editor"
cmp -s "$XDG_CONFIG_HOME/vornwerk/HKEY_CURRENT_USER.hive" "$work/user.hive" || fail "removal touched the user's hive"

[ "$failures" -eq 0 ] || exit 1
echo "package test passed"
