#!/bin/sh
# Registers an installed Harmolith into its machine registry (HKEY_LOCAL_MACHINE, the
# "registry" folder beside this script): every server's classes, the system effects of the
# LADSPA plug-ins on LADSPA_PATH, the test host, the import and export filter lists and the
# editor's installation settings, with the paths the files have here. Installed as
# lib/harmolith/harmolith-register; the install step and the package's maintainer scripts run it.
#
#   harmolith-register             register everything (again)
#   harmolith-register --ladspa    register the system effects again (LADSPA plug-ins changed)
#
# A damaged machine hive is reported, kept aside by the registry and written anew.
set -eu
here=$(cd "$(dirname "$0")" && pwd -P)
prefix=$(cd "$here/../.." && pwd -P)
bin=$prefix/bin
hive=$here/registry/HKEY_LOCAL_MACHINE.hive
mode=${1:-register}

# The installed hive, whatever the caller's environment says; a scratch user hive, so that
# nothing of the installing user's is touched.
unset VORNWERK_REGISTRY_DIR VORNWERK_MACHINE_REGISTRY_DIR
scratch=$(mktemp -d "${TMPDIR:-/tmp}/harmolith-register.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export XDG_CONFIG_HOME="$scratch" HOME="$scratch"

# In the order the filter lists need them: the graph's system filters, the bridge filters
# and the system effects before the engine, whose list writer reads them.
servers="libplatform_controls.so libdshow_system.so libfernlace.so libdshow_ladspa.so VSTHost.so JackASIO.so
libquillon.so Diduzizuro.so libPellmark.so"

fail() {
    echo "harmolith-register: $*" >&2
    exit 1
}

damaged() { ls "$hive".damaged-* 2>/dev/null | wc -l; }

register_all() {
    for s in $servers; do
        [ -f "$here/$s" ] || continue
        "$here/regsvr" -s "$here/$s" || return 1
    done
    "$bin/ostrand" -RegServer || return 1
    "$here/write_import_filters" || return 1
    "$here/write_install_settings" "$bin" "$prefix/lib/vst" || return 1
}

case $mode in
register)
    mkdir -p "$here/registry" || fail "cannot create $here/registry"
    before=$(damaged)
    if ! register_all || [ "$(damaged)" != "$before" ]; then
        if [ "$(damaged)" = "$before" ]; then
            fail "registering into $hive failed"
        fi
        echo "harmolith-register: the machine registry $hive was damaged;" \
            "it is kept beside it as $(ls -t "$hive".damaged-* | head -n 1) and written anew" >&2
        before=$(damaged)
        register_all && [ "$(damaged)" = "$before" ] || fail "registering into $hive failed"
    fi
    ;;
--ladspa)
    "$here/regsvr" -s "$here/libdshow_ladspa.so" && "$here/write_import_filters" ||
        fail "registering the system effects into $hive failed"
    ;;
*)
    echo "usage: harmolith-register [--ladspa]" >&2
    exit 2
    ;;
esac
