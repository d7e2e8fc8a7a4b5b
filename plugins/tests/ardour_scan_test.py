#!/usr/bin/env python3
"""Ardour's VST 2 scanner reads each plug-in as an outside host: id, name, creator,
channels and editor flag, with a fresh HOME so nothing cached is reused."""
import os
import re
import subprocess
import sys
import tempfile

PLUGINS = {
    "Hushline.so": ("1448036428", "Vornwerk Hushline"),
    "Tonebend.so": ("1448039490", "Vornwerk Tonebend"),
    "Snapfree.so": ("1448039238", "Vornwerk Snapfree"),
}


def main():
    folder = sys.argv[1]
    scanner = "/usr/lib/ardour7/ardour-vst-scanner"
    if not os.path.exists(scanner):
        print("ardour-vst-scanner not installed (package ardour)")
        return 1
    failures = 0
    for name, (uid, display) in PLUGINS.items():
        with tempfile.TemporaryDirectory() as home:
            env = dict(os.environ, HOME=home, XDG_CACHE_HOME=os.path.join(home, "cache"),
                       XDG_CONFIG_HOME=os.path.join(home, "config"), LD_LIBRARY_PATH="/usr/lib/ardour7")
            env.pop("DISPLAY", None)
            out = subprocess.run([scanner, "-f", "-v", os.path.join(folder, name)], env=env,
                                 capture_output=True, text=True, timeout=120)
            text = out.stdout + out.stderr
            info = re.search(r"<VST2Info ([^>]*)>", text)
            if not info:
                print(f"FAIL {name}: no VST2Info\n{text}")
                failures += 1
                continue
            fields = dict(re.findall(r'(\w+)="([^"]*)"', info.group(1)))
            expected = {"id": uid, "name": display, "creator": "Vornwerk", "n_inputs": "8", "n_outputs": "8",
                        "has_editor": "1", "is_instrument": "0", "can_process_replace": "1"}
            wrong = {k: (fields.get(k), v) for k, v in expected.items() if fields.get(k) != v}
            if wrong:
                print(f"FAIL {name}: {wrong}")
                failures += 1
            else:
                print(f"ok {name}: " + " ".join(f"{k}={fields[k]}" for k in expected))
    print(f"{len(PLUGINS) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
