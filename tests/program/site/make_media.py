#!/usr/bin/python3
"""Real media files for the emulated site, made with ffmpeg and kept in a cache folder.

Three kinds, each a few seconds of synthetic picture and/or sound:
  picture      itag 134: fragmented MP4, H.264 Main 640x360 at 30 fps, no sound
               (an init segment with `moov`, then one `moof`/`mdat` fragment a second)
  sound        itag 140: fragmented M4A, AAC-LC stereo 44.1 kHz, no picture
  progressive  itag 18: an ordinary MP4 with `moov` first (faststart), H.264 Baseline
               640x360 and AAC stereo together
`sidx=True` gives the fragmented kinds a single segment index after the `moov`, as the
site's own files often have.

The seed makes different videos differ: it turns the picture's hue by `seed` degrees and
raises the tone to 440 + `seed` Hz. A file is named after its kind, duration, seed and a
digest of the ffmpeg command, so a change of recipe never reuses an old file. The folder is
$INDIR_EMU_MEDIA_CACHE, else indir-emu-media-<uid> in the system's temp folder; files are
written under a temporary name and renamed into place, so concurrent runs never see half a
file, and each file is made once for as long as the folder lives.

Usage: make_media.py KIND SECONDS SEED [--sidx]   (prints the file's path)
Standard library only; needs /usr/bin/ffmpeg (Debian's ffmpeg package).
"""

import argparse
import hashlib
import os
import subprocess
import tempfile
import threading

FFMPEG = "ffmpeg"
KINDS = ("picture", "sound", "progressive")
FRAGMENTED = "frag_keyframe+empty_moov+default_base_moof"

_lock = threading.Lock()
_key_locks = {}  # (kind, seconds, seed, sidx) -> Lock, so each file is made once
_made = {}  # the same key -> path


def cache_folder():
    folder = os.environ.get("INDIR_EMU_MEDIA_CACHE") or os.path.join(
        tempfile.gettempdir(), f"indir-emu-media-{os.getuid()}")
    os.makedirs(folder, exist_ok=True)
    return folder


def picture_source(seconds, seed):
    return ["-f", "lavfi", "-i", f"testsrc=size=640x360:rate=30:duration={seconds},"
            f"hue=h={seed % 360}"]


def sound_source(seconds, seed):
    return ["-f", "lavfi", "-i",
            f"sine=frequency={440 + seed}:sample_rate=44100:duration={seconds}"]


def encode_options(kind, sidx):
    """The ffmpeg options after the inputs, up to the output name."""
    picture = ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "30"]
    sound = ["-c:a", "aac", "-ac", "2", "-b:a", "128k"]
    flags = FRAGMENTED + ("+dash+global_sidx" if sidx else "")
    if kind == "picture":
        return picture + ["-profile:v", "main", "-an", "-movflags", flags, "-f", "mp4"]
    if kind == "sound":
        # One fragment a second, like the picture's keyframe fragments.
        return sound + ["-vn", "-frag_duration", "1000000", "-movflags", flags, "-f", "mp4"]
    return (picture + ["-profile:v", "baseline"] + sound
            + ["-shortest", "-movflags", "+faststart", "-f", "mp4"])


def command(kind, seconds, seed, sidx):
    if kind not in KINDS:
        raise ValueError(f"unknown media kind {kind!r}; one of {KINDS}")
    inputs = []
    if kind in ("picture", "progressive"):
        inputs += picture_source(seconds, seed)
    if kind in ("sound", "progressive"):
        inputs += sound_source(seconds, seed)
    return ([FFMPEG, "-hide_banner", "-loglevel", "error", "-nostdin", "-y"] + inputs
            + ["-map_metadata", "-1", "-fflags", "+bitexact"] + encode_options(kind, sidx))


def media_file(kind, seconds, seed, sidx=False):
    """The path of the cached file of this kind, duration and seed, made now if missing.
    Raises RuntimeError when ffmpeg fails."""
    key = (kind, seconds, int(seed), bool(sidx) and kind != "progressive")
    with _lock:
        if key in _made:
            return _made[key]
        key_lock = _key_locks.setdefault(key, threading.Lock())
    with key_lock:
        with _lock:
            if key in _made:
                return _made[key]
        cmd = command(*key)
        digest = hashlib.sha256("\0".join(cmd).encode()).hexdigest()[:12]
        name = f"{kind}-{seconds}s-seed{key[2]}{'-sidx' if key[3] else ''}-{digest}.mp4"
        path = os.path.join(cache_folder(), name)
        if not os.path.exists(path):
            make(cmd, path)
        with _lock:
            _made[key] = path
        return path


def make(cmd, path):
    fd, partial = tempfile.mkstemp(prefix=".making-", suffix=".mp4",
                                   dir=os.path.dirname(path))
    os.close(fd)
    try:
        done = subprocess.run(cmd + [partial], capture_output=True, text=True)
        if done.returncode != 0 or os.path.getsize(partial) == 0:
            raise RuntimeError(f"ffmpeg failed ({done.returncode}): {done.stderr.strip()}\n"
                               f"command: {' '.join(cmd)}")
        os.replace(partial, path)
    finally:
        if os.path.exists(partial):
            os.unlink(partial)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("kind", choices=KINDS)
    parser.add_argument("seconds", type=int)
    parser.add_argument("seed", type=int)
    parser.add_argument("--sidx", action="store_true")
    args = parser.parse_args()
    print(media_file(args.kind, args.seconds, args.seed, args.sidx))


if __name__ == "__main__":
    main()
