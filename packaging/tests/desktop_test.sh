#!/usr/bin/env bash
# The desktop integration, judged by the freedesktop tools: the desktop entry validates, with
# it installed the editor is the default application for WAV files, and the MIME package is
# accepted and recognises the suite's own files by their content, whatever their names.
#   desktop_test.sh <source dir>
set -euo pipefail
src=$(cd "$1" && pwd -P)
work=$(mktemp -d "${TMPDIR:-/tmp}/desktop-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

desktop-file-validate "$src/packaging/harmolith.desktop" || fail "desktop-file-validate refused the entry"

# Only the temporary data folders are seen: no other program on the machine answers for WAV.
export XDG_DATA_HOME=$work/data XDG_DATA_DIRS=$work/system XDG_CONFIG_HOME=$work/config HOME=$work
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID
mkdir -p "$XDG_DATA_HOME/applications" "$XDG_DATA_HOME/mime/packages" "$XDG_DATA_DIRS" "$XDG_CONFIG_HOME"
cp "$src/packaging/harmolith.desktop" "$XDG_DATA_HOME/applications/"
update-desktop-database "$XDG_DATA_HOME/applications"
for type in audio/x-wav audio/flac audio/mpeg application/x-harmolith-effect-chain; do
    default=$(xdg-mime query default "$type")
    [ "$default" = harmolith.desktop ] || fail "the default for $type is '$default'"
done

# The freedesktop database with the suite's package in it.
cp /usr/share/mime/packages/freedesktop.org.xml "$XDG_DATA_HOME/mime/packages/"
cp "$src/packaging/harmolith-mime.xml" "$XDG_DATA_HOME/mime/packages/harmolith.xml"
update-mime-database "$XDG_DATA_HOME/mime" 2>"$work/mime.err" || fail "update-mime-database refused the package"
[ -s "$work/mime.err" ] && fail "update-mime-database warned: $(cat "$work/mime.err")"

# Contents under names that say nothing: the type comes from the magic.
printf 'Harmolith Effect Chain File\000\001\001\000\000\000' >"$work/chain"
printf 'UBRF' >"$work/session"
printf '<?xml version="1.0" ?>\n<cdproject>\n    <cdtext/>\n    <tracklist/>\n</cdproject>\n' >"$work/project"
for case in chain:application/x-harmolith-effect-chain session:application/x-harmolith-session \
    project:application/x-harmolith-cd-project; do
    file=${case%%:*}
    type=$(xdg-mime query filetype "$work/$file")
    [ "$type" = "${case#*:}" ] || fail "$file is recognised as '$type'"
done
# By name, where a format has no magic.
printf "\001\002\003\004" >"$work/front.cover"
type=$(xdg-mime query filetype "$work/front.cover")
[ "$type" = application/x-harmolith-cover ] || fail "a cover is recognised as '$type'"

[ "$failures" -eq 0 ] || exit 1
echo "desktop test passed"
