#!/usr/bin/env python3
"""Makes the import targets' seeds (run once; the seeds are checked in): small valid files
made by sox, flac and ffmpeg, and from each kind's first file the damaged cases an import
meets in users' hands: the file cut at 10, 50 and 90 %, bytes in its middle overwritten, and
its header damaged. Every seed starts with the target's control byte (import_task_fuzz.cpp).

    fuzz/imports/make_seeds.py
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def run(*cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def tone(tmp, name, rate, channels, frames, *fmt):
    """A short tone with a little noise through sox, in the format its options give."""
    path = os.path.join(tmp, name)
    seconds = f"{frames / rate:.6f}"
    run("sox", "-R", "-n", "-r", str(rate), "-c", str(channels), *fmt, path, "synth", seconds, "sine", "440",
        "synth", seconds, "whitenoise", "amod", "0.1", "0.9")
    return path


def read(path):
    with open(path, "rb") as f:
        return f.read()


def damaged(body, header_at, header_len, middle=None):
    """The damaged cases of one valid file (middle: where the audio's middle is, when the
    file's own middle falls in its headers)."""
    n = len(body)
    out = {f"cut{p}": body[: n * p // 100] for p in (10, 50, 90)}
    mid = bytearray(body)
    middle = n // 2 if middle is None else middle
    for i in range(middle, min(n, middle + 24)):
        mid[i] ^= 0x5A
    out["damaged_middle"] = bytes(mid)
    head = bytearray(body)
    for i in range(header_at, min(n, header_at + header_len)):
        head[i] = 0xFF
    out["damaged_header"] = bytes(head)
    return out


def write(kind, name, control, body):
    folder = os.path.join(HERE, f"{kind}_corpus")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(bytes(control) + body)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        # FLAC: small blocks, so a few hundred frames make several FLAC frames.
        for name, rate, ch, bits in (("stereo16", 8000, 2, 16), ("mono24", 11025, 1, 24), ("mono8", 8000, 1, 8)):
            wav = tone(tmp, name + ".wav", rate, ch, 600, "-b", str(bits))
            out = os.path.join(tmp, name + ".flac")
            run("flac", "-s", "-f", "-b", "192", "--no-padding", "-o", out, wav)
            write("flac", name + ".flac", [0], read(out))
        # STREAMINFO's rate, channels and bits (bytes 18-21 of the file).
        for case, body in damaged(read(os.path.join(tmp, "stereo16.flac")), 18, 4).items():
            write("flac", case + ".flac", [0], body)

        # Ogg Vorbis: pages of a tenth of a second, so the file has several audio pages.
        for name, rate, ch in (("stereo", 8000, 2), ("mono", 11025, 1)):
            wav = tone(tmp, name + ".wav", rate, ch, 2400, "-b", "16")
            out = os.path.join(tmp, name + ".ogg")
            run("ffmpeg", "-v", "quiet", "-y", "-i", wav, "-c:a", "libvorbis", "-q:a", "0", "-page_duration", "100000",
                "-map_metadata", "-1", "-fflags", "+bitexact", out)
            write("ogg", name + ".ogg", [1], read(out))
        # The identification header's channels and rate (after its page header and packet type);
        # the middle of the audio pages, after the three header packets' pages.
        stereo = read(os.path.join(tmp, "stereo.ogg"))
        pages = [i for i in range(len(stereo)) if stereo.startswith(b"OggS", i)]
        audio = (pages[2] + len(stereo)) // 2
        for case, body in damaged(stereo, 28 + 11, 5, audio).items():
            write("ogg", case + ".ogg", [1], body)
        # The same damage with the page checksums as the damage left them, and a damaged header
        # page read as it is.
        write("ogg", "damaged_middle_checksum.ogg", [0], damaged(stereo, 0, 0, audio)["damaged_middle"])
        write("ogg", "damaged_headers_checksum.ogg", [0], damaged(stereo, 0, 0)["damaged_middle"])

        # Wave64: 16-bit stereo, 32-bit float mono and 24-bit.
        for name, fmt in (("pcm16", ["-b", "16", "-c", "2"]), ("float", ["-e", "floating-point", "-b", "32"]),
                          ("pcm24", ["-b", "24"])):
            out = tone(tmp, name + ".w64", 8000, 1, 300, *fmt, "-t", "w64")
            write("w64", name + ".w64", [0], read(out))
        # The fmt chunk's channels and rate (its GUID and size take 24 of the 40 bytes after the
        # 40-byte riff and wave header).
        for case, body in damaged(read(os.path.join(tmp, "pcm16.w64")), 40 + 24 + 2, 6).items():
            write("w64", case + ".w64", [0], body)

        # RAW: headerless 16-bit stereo, read as each of the dialog's formats; one with a header.
        pcm = read(tone(tmp, "pcm.raw", 8000, 2, 300, "-b", "16", "-e", "signed", "-t", "raw"))
        # control: channels entry | format entry << 2 | rate << 5; then the header size.
        for name, control, header in (("s16_stereo", 1 | 1 << 2 | 0 << 5, 0), ("u8_mono", 0 | 0 << 2 | 1 << 5, 0),
                                      ("s24_six", 2 | 2 << 2 | 3 << 5, 0), ("s32_eight", 3 | 3 << 2 | 4 << 5, 4),
                                      ("float_stereo", 1 | 4 << 2 | 5 << 5, 0), ("header_44", 1 | 1 << 2, 44),
                                      ("rate_zero", 1 | 1 << 2 | 7 << 5, 0), ("odd_bytes", 1 | 1 << 2, 3)):
            write("raw", name + ".raw", [control, header], pcm[: len(pcm) - (1 if name == "odd_bytes" else 0)])

        # Media Foundation: AAC in M4A and ADTS, MP3 by lame, ALAC in MP4 (control: the extension).
        wav = tone(tmp, "mf.wav", 8000, 2, 1600, "-b", "16")
        made = {}
        for name, control, args in (("aac.m4a", 0, ["-c:a", "aac", "-b:a", "16k"]),
                                    ("adts.aac", 2, ["-c:a", "aac", "-b:a", "16k", "-f", "adts"]),
                                    ("alac.mp4", 1, ["-c:a", "alac"]),
                                    ("pcm.mov", 4, ["-c:a", "pcm_s16le"])):
            out = os.path.join(tmp, name)
            run("ffmpeg", "-v", "quiet", "-y", "-i", wav, *args, "-map_metadata", "-1", "-fflags", "+bitexact", out)
            made[name] = read(out)
            write("mf", name, [control], made[name])
        out = os.path.join(tmp, "lame.mp3")
        run("lame", "--quiet", "-b", "32", "--resample", "8", wav, out)
        made["lame.mp3"] = read(out)
        write("mf", "lame.mp3", [3], made["lame.mp3"])
        # The M4A's first box header (size and type), then the MP3's first frame header.
        for case, body in damaged(made["aac.m4a"], 0, 8).items():
            write("mf", case + ".m4a", [0], body)
        first = made["lame.mp3"].find(b"\xff\xfb")
        for case, body in damaged(made["lame.mp3"], max(first, 0), 4).items():
            write("mf", case + ".mp3", [3], body)
    return 0


if __name__ == "__main__":
    sys.exit(main())
