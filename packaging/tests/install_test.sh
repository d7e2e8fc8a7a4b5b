#!/usr/bin/env bash
# The installation in a staging folder (DESTDIR), under a prefix with spaces and non-ASCII
# characters: the installed tree and its registry name no folder of the build, the programs
# run from it with the build and source trees hidden, an install over an install keeps the
# user's hive, a damaged machine hive is reported and written anew, and a read-only prefix
# fails with a clear message.
#   install_test.sh <build dir> <source dir> <class probe>
set -euo pipefail
build=$(cd "$1" && pwd -P)
src=$(cd "$2" && pwd -P)
probe=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/install-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

stage=$work/stage
prefix="/opt/Harmolith Sü ite"
root=$stage$prefix
lib=$root/lib/harmolith
hive=$lib/registry/HKEY_LOCAL_MACHINE.hive

# A user who already has settings; the install never touches them.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_RUNTIME_DIR=$work/run TMPDIR=$work/tmp
mkdir -p "$XDG_CONFIG_HOME/vornwerk" "$XDG_RUNTIME_DIR" "$TMPDIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset VORNWERK_REGISTRY_DIR VORNWERK_MACHINE_REGISTRY_DIR
user_hive=$XDG_CONFIG_HOME/vornwerk/HKEY_CURRENT_USER.hive
# The scan looks only into the installed plug-in folder (the user's folder list comes first).
printf '%s\n' 'HARMOLITH REGISTRY 1' \
    '[Software\Vornwerk\Harmolith Lumen Edition 6\VST Directories]' \
    "\"1\"=sz:\"$root/lib/vst\"" >"$user_hive"
cp "$user_hive" "$work/user.hive.before"

for round in first again; do
    if ! DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >"$work/install-$round.log" 2>&1; then
        cat "$work/install-$round.log" >&2
        fail "the $round install failed"
    fi
done
cmp -s "$user_hive" "$work/user.hive.before" || fail "installing changed the user's hive"
[ -z "$(ls "$XDG_CONFIG_HOME/vornwerk" | grep -v '^HKEY_CURRENT_USER.hive$')" ] ||
    fail "installing wrote into the user's registry folder: $(ls "$XDG_CONFIG_HOME/vornwerk")"

# The layout.
for f in bin/harmolith bin/ostrand bin/wendmoor lib/harmolith/libquillon.so lib/harmolith/libplatform_registry.so \
    lib/harmolith/lame_enc.so lib/harmolith/mf.so lib/harmolith/regsvr lib/harmolith/harmolith-register \
    lib/vst/Hushline.so lib/vst/Tonebend.so lib/vst/Snapfree.so share/applications/harmolith.desktop \
    share/mime/packages/harmolith.xml share/icons/hicolor/48x48/apps/harmolith.png \
    share/icons/hicolor/scalable/apps/harmolith.svg; do
    [ -e "$root/$f" ] || fail "$f is not installed"
done
[ -f "$hive" ] || fail "no machine hive at $hive"

# Nothing installed, the hive included, names the build or the source tree.
named=$(grep -rlaF -e "$build" -e "$src" "$stage" || true)
[ -z "$named" ] || fail "installed files name the build or source tree: $named"
for f in "$root"/bin/* "$lib"/*.so "$lib"/regsvr; do
    runpath=$(readelf -d "$f" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
    case $runpath in
    '$ORIGIN' | '$ORIGIN/../lib/harmolith') ;;
    *) fail "$f has RUNPATH '$runpath'" ;;
    esac
done
for f in "$root"/lib/vst/*.so; do
    readelf -d "$f" | grep -q 'RUNPATH\|RPATH' && fail "$f carries a RUNPATH"
done

# The registry holds the installed servers by their installed paths, the filter lists, the
# driver lists and the system effects.
grep -qF "sz:\"$lib/libquillon.so\"" "$hive" || fail "the engine is not registered from $lib"
grep -qF "sz:\"$root/bin/ostrand" "$hive" || fail "the test host is not registered from $root/bin"
for key in 'Import Filters' 'Export Filters' 'InstallDirectory' 'VST Directories' 'asio\JACK' 'LadspaLibrary'; do
    grep -qF "$key" "$hive" || fail "the machine hive has no '$key'"
done
grep -qF "\"1\"=sz:\"$root/lib/vst\"" "$hive" || fail "the installed plug-in folder is not the first VST folder"

# Every class registered in the installation creates as it does in the build.
mkdir -p "$work/build-registry"
cp "$build/registry/HKEY_LOCAL_MACHINE.hive" "$work/build-registry/"
VORNWERK_REGISTRY_DIR=$work/build-registry "$probe" | sort >"$work/probe-build" || fail "the probe failed in the build"
VORNWERK_MACHINE_REGISTRY_DIR=$lib/registry "$probe" | sort >"$work/probe-installed" ||
    fail "the probe failed in the installation"
[ -s "$work/probe-installed" ] || fail "the installed registry has no classes"
missing=$(comm -23 "$work/probe-build" "$work/probe-installed" | while read -r clsid server result; do
    if [ -e "$lib/$server" ]; then echo "$clsid $server $result"; fi
done)
[ -z "$missing" ] || fail "classes of installed servers that do not create as in the build: $missing"
extra=$(comm -13 "$work/probe-build" "$work/probe-installed")
[ -z "$extra" ] || fail "classes that differ from the build: $extra"

# The programs run from the installation with the build and source trees out of the way: the
# editor opens and saves a WAV, lists its effects and scans the installed plug-ins through the
# installed test host.
sox -D -n -r 44100 -c 2 -b 16 "$work/in.wav" synth 1 sine 440 vol 0.5
cat >"$work/road.txt" <<EOF
dialog IDCANCEL 108
wait idle
command 32949
wait idle 600000
query plug-in-scans
file "$work/in.wav"
command 57601
wait query active-document = "in.wav"
wait idle
file "$work/out.wav"
command 57604
wait idle
menubar "Effects"
wait idle
query menu-texts Effects
quit
EOF
cat >"$work/hidden.sh" <<EOF
set -e
mount -t tmpfs none "$build"
mount -t tmpfs none "$src"
ldd "$root/bin/harmolith" "$lib/libquillon.so" >"$work/ldd.txt"
QT_QPA_PLATFORM=offscreen HARMOLITH_TEST_SCRIPT="$work/road.txt" "$root/bin/harmolith" >"$work/editor.log" 2>&1
EOF
# Where mount namespaces are refused (an unprivileged container) the trees stay in place; the
# search above has already shown that nothing installed names them.
hide=(unshare --mount)
if ! unshare --mount true 2>/dev/null; then
    echo "note: no mount namespace here; the build and source trees stay visible" >&2
    sed -i '/^mount /d' "$work/hidden.sh"
    hide=()
fi
if ! "${hide[@]}" bash "$work/hidden.sh"; then
    cat "$work/editor.log" >&2 || true
    fail "the installed editor did not run with the build hidden"
fi
grep -q 'not found' "$work/ldd.txt" && fail "unresolved libraries: $(grep 'not found' "$work/ldd.txt")"
grep '=> .*/libplatform' "$work/ldd.txt" | grep -qvF "=> $root/" && fail "libraries from outside the installation: $(cat "$work/ldd.txt")"
answers=$(cat "$work/road.txt.answers" 2>/dev/null || true)
case $answers in
"plug-in-scans: 1"*) ;;
*) fail "the scan did not run: $answers" ;;
esac
for effect in '|Echo...|' '|Reverb...|' 'VST>Vornwerk Hushline' 'VST>Vornwerk Snapfree' 'VST>Vornwerk Tonebend'; do
    grep -qF "$effect" <<<"$answers" || fail "the Effects menu has no $effect: $answers"
done
[ -f "$work/out.wav" ] || fail "the editor did not save"
if [ -f "$work/out.wav" ]; then
    same=$(python3 - "$work/in.wav" "$work/out.wav" <<'EOF'
import sys, wave
a, b = (wave.open(p) for p in sys.argv[1:])
print(a.getparams()[:3] == b.getparams()[:3] and a.readframes(a.getnframes()) == b.readframes(b.getnframes()))
EOF
)
    [ "$same" = True ] || fail "the saved WAV holds other samples"
fi
for p in Hushline Tonebend Snapfree; do
    grep -qF "$root/lib/vst/$p.so" "$user_hive" || fail "the scan did not list $p"
done

# An outside host finds the three plug-ins where it looks.
mkdir -p "$work/ardour/cache"
for p in Hushline Tonebend Snapfree; do
    read=$(env -u DISPLAY HOME="$work/ardour" XDG_CACHE_HOME="$work/ardour/cache" LD_LIBRARY_PATH=/usr/lib/ardour7 \
        /usr/lib/ardour7/ardour-vst-scanner -f -v "$root/lib/vst/$p.so" 2>&1 || true)
    grep -q "<VST2Info .*name=\"Vornwerk $p\"" <<<"$read" || fail "Ardour's scanner does not read $p: $read"
done

# LADSPA plug-ins added later: registering the system effects again takes those on LADSPA_PATH.
mkdir -p "$work/ladspa"
cp /usr/lib/ladspa/amp.so "$work/ladspa/"
LADSPA_PATH=$work/ladspa "$lib/harmolith-register" --ladspa 2>"$work/ladspa.err" || fail "registering the system effects failed"
grep -qF "\"LadspaLibrary\"=sz:\"$work/ladspa/amp.so\"" "$hive" || fail "the plug-in on LADSPA_PATH is not registered"

# A machine hive damaged by hand: registering again reports it, keeps it aside and writes it anew.
echo 'this is not a registry line' >>"$hive"
if "$lib/harmolith-register" 2>"$work/register.err"; then
    grep -q 'damaged' "$work/register.err" || fail "the damaged hive was not reported: $(cat "$work/register.err")"
    ls "$hive".damaged-* >/dev/null 2>&1 || fail "the damaged hive was not kept"
    grep -qF "sz:\"$lib/libquillon.so\"" "$hive" || fail "the hive was not written anew"
    grep -q 'this is not a registry line' "$hive" && fail "the damaged line is still in the hive"
else
    fail "registering over a damaged hive failed: $(cat "$work/register.err")"
fi

# A read-only prefix stops the install with a message that names it.
mkdir -p "$work/ro"
cat >"$work/readonly.sh" <<EOF
mount -t tmpfs -o ro none "$work/ro"
cmake --install "$build" --prefix "$work/ro/usr" >"$work/ro.log" 2>&1
EOF
if [ ${#hide[@]} -gt 0 ]; then
    if unshare --mount bash "$work/readonly.sh"; then
        fail "the install into a read-only prefix succeeded"
    fi
    grep -q "cannot be installed into $work/ro/usr" "$work/ro.log" || fail "no clear message: $(cat "$work/ro.log")"
fi

[ "$failures" -eq 0 ] || exit 1
echo "install test passed"
