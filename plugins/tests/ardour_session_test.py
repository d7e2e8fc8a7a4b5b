#!/usr/bin/env python3
"""Ardour 7 as an outside host, with no display, JACK or GUI: a session on the Dummy backend
records a take, the take is replaced by a test signal, the plug-ins are inserted and set up
from Lua, ardour7-export renders, and the render is compared with our own host's run of the
same plug-in (vst2-run) advanced by the reported latency.

Usage: ardour_session_test.py VST_DIR VST2_RUN
"""
import base64
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import warnings

import numpy as np
from scipy.io import wavfile

RATE = 44100
HEAD, TAIL = 4352, 64  # a plain track's export differs from its input only here
LATENCY = {"Hushline": 2560, "Tonebend": 5292, "Snapfree": 2751}
NAMES = {k: "Vornwerk " + k for k in LATENCY}


class Ardour:
    def __init__(self, vst_dir, work):
        self.vst_dir, self.work = vst_dir, work
        self.home = os.path.join(work, "home")
        os.makedirs(self.home)
        self.env = dict(os.environ, HOME=self.home, XDG_CACHE_HOME=os.path.join(self.home, ".cache"),
                        XDG_CONFIG_HOME=os.path.join(self.home, ".config"), LXVST_PATH=vst_dir)
        for k in ("DISPLAY", "WAYLAND_DISPLAY", "JACK_DEFAULT_SERVER"):
            self.env.pop(k, None)
        scan_env = dict(self.env, LD_LIBRARY_PATH="/usr/lib/ardour7")
        for so in sorted(os.listdir(vst_dir)):
            if so.endswith(".so"):
                subprocess.run(["/usr/lib/ardour7/ardour-vst-scanner", "-f", os.path.join(vst_dir, so)],
                               env=scan_env, capture_output=True, timeout=120, check=True)

    def lua(self, script):
        path = os.path.join(self.work, "script.lua")
        with open(path, "w") as f:
            f.write(script)
        out = subprocess.run(["ardour7-lua", path], env=self.env, capture_output=True, text=True, timeout=300)
        if out.returncode != 0 or "LUA-FAIL" in out.stdout + out.stderr:
            raise RuntimeError(f"ardour7-lua failed ({out.returncode}):\n{out.stdout}\n{out.stderr}")
        return out.stdout + out.stderr

    def export(self, session, name):
        """Renders in a few seconds; now and then Ardour's export start waits for its butler
        for good (seen on a loaded machine, with no plug-in thread involved), so a render
        that takes far too long is stopped and started again."""
        target = os.path.join(session, "export-test.wav")
        for attempt in range(4):
            try:
                out = subprocess.run(["ardour7-export", "-s", str(RATE), "-b", "float", "-o", target, session, name],
                                     env=self.env, capture_output=True, text=True, timeout=60)
            except subprocess.TimeoutExpired:
                print(f"ardour7-export stalled (attempt {attempt + 1}), starting it again")
                continue
            if out.returncode != 0:
                raise RuntimeError(f"ardour7-export failed:\n{out.stdout}\n{out.stderr}")
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                return wavfile.read(target)[1].astype(np.float32).T
        raise RuntimeError("ardour7-export stalled four times")


PRELUDE = """
ARDOUR.config():set_hide_dummy_backend(false)
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
backend:set_device_name("Silence")
function fail(text) io.stderr:write("LUA-FAIL " .. text .. "\\n"); os.exit(1) end
"""


def record_session(ardour, name, tracks):
    """A session with `tracks` stereo tracks, each holding a take of about 3 s of silence."""
    ardour.lua(PRELUDE + f"""
local s = create_session("{ardour.work}/{name}", "{name}", {RATE})
if not s then fail("create") end
local tl = s:new_audio_track(2, 2, nil, {tracks}, "T", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
for t in tl:iter() do
  t:set_strict_io(true)
  t:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
end
s:maybe_enable_record(false)
s:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(3300000)
s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(500000)
for t in tl:iter() do t:rec_enable_control():set_value(0, PBD.GroupControlDisposition.NoGroup) end
s:save_state("", false, false, false, false, false)
close_session()
""")
    return os.path.join(ardour.work, name)


def replace_takes(session, signal):
    """Overwrites every take with the test signal (float, same length) and drops the peaks."""
    interchange = os.path.join(session, "interchange")
    folder = os.path.join(interchange, os.listdir(interchange)[0], "audiofiles")
    files = sorted(f for f in os.listdir(folder) if f.endswith(".wav"))
    length = None
    for f in files:
        rate, data = wavfile.read(os.path.join(folder, f))
        length = len(data)
        channel = 0 if "%L" in f else 1
        wavfile.write(os.path.join(folder, f), rate, signal[channel][:length].astype(np.float32))
    shutil.rmtree(os.path.join(session, "peaks"), ignore_errors=True)
    return length


def configure(ardour, session, name, chain, automation=""):
    """Inserts the plug-ins of `chain` (list of (plugin, {param: value 0..1})) on every track."""
    lines = []
    for i, (plugin, params) in enumerate(chain):
        lines.append(f'local p{i} = ARDOUR.LuaAPI.new_plugin(s, "{NAMES[plugin]}", ARDOUR.PluginType.LXVST, "")')
        lines.append(f'if p{i}:isnil() then fail("no plugin {plugin}") end')
        lines.append(f"t:add_processor_by_index(p{i}, {i}, nil, true)")
        for index, value in params.items():
            lines.append(f"ARDOUR.LuaAPI.set_processor_param(p{i}, {index}, {value})")
    body = "\n    ".join(lines)
    ardour.lua(PRELUDE + f"""
local s = load_session("{session}", "{name}")
if not s then fail("load") end
for t in s:get_tracks():iter() do
    {body}
    {automation}
end
s:save_state("", false, false, false, false, false)
close_session()
""")


def resave(ardour, session, name):
    ardour.lua(PRELUDE + f"""
local s = load_session("{session}", "{name}")
if not s then fail("load") end
s:save_state("", false, false, false, false, false)
close_session()
""")


def host_run(vst2_run, work, plugin_dir, plugin, signal, settings=(), chunk=None):
    """Our host over the signal (blocks of 1024), advanced by the plug-in's latency."""
    source = os.path.join(work, "host-in.wav")
    target = os.path.join(work, "host-out.wav")
    wavfile.write(source, RATE, signal.T.astype(np.float32))
    command = [vst2_run, os.path.join(plugin_dir, plugin + ".so"), source, target, "--blocks", "1024"]
    for index, value in settings:
        command += ["--set", f"{index}={value}"]
    if chunk is not None:
        path = os.path.join(work, "chunk.bin")
        with open(path, "wb") as f:
            f.write(chunk)
        command += ["--chunk-in", path]
    subprocess.run(command, check=True, capture_output=True)
    out = wavfile.read(target)[1].astype(np.float32).T
    latency = LATENCY[plugin]
    advanced = np.zeros_like(out)
    advanced[:, :out.shape[1] - latency] = out[:, latency:]
    return advanced


def test_signal(length):
    t = np.arange(length) / RATE
    rng = np.random.default_rng(11)
    signal = np.zeros((2, length), dtype=np.float32)
    start = RATE // 2
    body = slice(start, length)
    signal[0, body] = 0.3 * np.sin(2 * np.pi * 440 * t[body]) + 0.02 * rng.standard_normal(length - start)
    signal[1, body] = 0.2 * np.sin(2 * np.pi * 1250 * t[body]) + 0.02 * rng.standard_normal(length - start)
    for k in range(start + 1000, length - 1000, 6000):
        signal[0, k:k + 6] += 0.6  # clicks for the declicker
    return signal


def compare(label, export, reference, tolerance, upto=None, latency=0):
    """`latency`: the reference is our host's run advanced by it, so its last `latency`
    samples hold no output and are left out."""
    n = min(export.shape[1], reference.shape[1]) if upto is None else upto
    n -= latency
    a = export[:, HEAD:n - TAIL]
    b = reference[:, HEAD:n - TAIL]
    worst = float(np.max(np.abs(a - b)))
    ok = worst <= tolerance
    print(f"{'ok' if ok else 'FAIL'} {label}: max |export - reference| = {worst:.3g} (limit {tolerance:g})")
    return ok


def chunk_of(session_file, index=0):
    text = open(session_file).read()
    chunks = re.findall(r"<chunk[^>]*>([^<]*)</chunk>", text)
    return base64.b64decode(chunks[index]), text, chunks


def main():
    vst_dir, vst2_run = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    results = []
    with tempfile.TemporaryDirectory() as work:
        ardour = Ardour(vst_dir, work)
        base = record_session(ardour, "base", 1)
        length = replace_takes(base, np.zeros((2, 10 ** 6), dtype=np.float32))
        signal = test_signal(length)

        def fresh(name, tracks=1):
            target = os.path.join(work, name)
            shutil.copytree(base, target)  # a copy keeps the session's name, "base"
            replace_takes(target, signal)
            return target

        # Transparent settings line up with the input: Snapfree with both stages off exactly.
        s = fresh("snapoff")
        configure(ardour, s, "base", [("Snapfree", {0: 0, 3: 0})])
        results.append(compare("Snapfree off = input", ardour.export(s, "base"), signal, 0.0))

        # Snapfree's defaults: the export equals our host's run, bit for bit.
        s = fresh("snap")
        configure(ardour, s, "base", [("Snapfree", {})])
        results.append(compare("Snapfree = our host", ardour.export(s, "base"),
                               host_run(vst2_run, work, vst_dir, "Snapfree", signal), 0.0,
                               latency=LATENCY["Snapfree"]))

        # Flat Tonebend lines up with the input; a shaped one equals our host within 1e-6.
        s = fresh("flat")
        configure(ardour, s, "base", [("Tonebend", {})])
        results.append(compare("Tonebend flat = input", ardour.export(s, "base"), signal, 1e-6))
        s = fresh("eq")
        configure(ardour, s, "base", [("Tonebend", {8: 0.8125, 13: 0.25})])
        results.append(compare("Tonebend = our host", ardour.export(s, "base"),
                               host_run(vst2_run, work, vst_dir, "Tonebend", signal, [(8, 0.8125), (13, 0.25)]), 1e-6,
                               latency=LATENCY["Tonebend"]))

        # Hushline adaptive: bit for bit with our host.
        s = fresh("hush")
        configure(ardour, s, "base", [("Hushline", {})])
        hush = ardour.export(s, "base")
        results.append(compare("Hushline = our host", hush, host_run(vst2_run, work, vst_dir, "Hushline", signal), 0.0,
                               latency=LATENCY["Hushline"]))

        # State: a frozen profile in an edited project travels in the chunk, and the project
        # reopened and saved by a new process exports the same.
        s = fresh("state")
        configure(ardour, s, "base", [("Hushline", {4: 0.5})])
        path = os.path.join(s, "base.ardour")
        chunk, text, chunks = chunk_of(path)
        entries = struct.unpack_from("<i", chunk, 12)[0]
        base_size = 16 + 8 * entries
        profile = np.abs(np.random.default_rng(5).standard_normal((2, 1025))).astype("<f4") * 0.05
        frozen = bytearray(chunk[:base_size])
        struct.pack_into("<if", frozen, 16 + 8 * 4, 4, 1.0)  # NoiseProfileMode: frozen
        frozen += struct.pack("<ii", 2, 1025) + profile.tobytes()
        with open(path, "w") as f:
            f.write(text.replace(chunks[0], base64.b64encode(bytes(frozen)).decode(), 1))
        first = ardour.export(s, "base")
        resave(ardour, s, "base")
        reloaded_chunk = chunk_of(path)[0]
        print(f"chunk sizes: base {base_size}, with profile {len(reloaded_chunk)} (+{len(reloaded_chunk) - base_size})")
        ok = len(reloaded_chunk) == base_size + 8208 and reloaded_chunk == bytes(frozen)
        print(f"{'ok' if ok else 'FAIL'} Hushline frozen profile kept by a reloaded project")
        results.append(ok)
        results.append(compare("reloaded export identical", ardour.export(s, "base"), first, 0.0))
        results.append(compare("frozen Hushline = our host", first,
                               host_run(vst2_run, work, vst_dir, "Hushline", signal, chunk=bytes(frozen)), 0.0,
                               latency=LATENCY["Hushline"]))

        # Two of each plug-in in one Ardour process.
        s = fresh("all")
        configure(ardour, s, "base", [("Hushline", {}), ("Tonebend", {}), ("Snapfree", {}),
                                     ("Hushline", {}), ("Tonebend", {}), ("Snapfree", {})])
        every = ardour.export(s, "base")
        ok = bool(np.all(np.isfinite(every))) and float(np.max(np.abs(every))) > 0.05
        print(f"{'ok' if ok else 'FAIL'} two of each plug-in in one process render")
        results.append(ok)

    passed = sum(1 for r in results if r)
    print(f"{passed} passed, {len(results) - passed} failed")
    return 0 if passed == len(results) else 1


if __name__ == "__main__":
    sys.exit(main())
