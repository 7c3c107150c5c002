#!/usr/bin/python3
"""Real media files for the emulated site, made with ffmpeg and kept in a cache folder.

The kinds, each a few seconds of synthetic picture and/or sound:
  picture      itag 134 of 2026-09: fragmented MP4, H.264 Main 640x360 at 30 fps, no sound
               (an init segment with `moov`, then one `moof`/`mdat` fragment a second)
  sound        itag 140 of 2026-09: fragmented M4A, AAC-LC stereo 44.1 kHz, no picture
  progressive  itag 18: an ordinary MP4 with `moov` first (faststart), H.264 Baseline
               640x360 and AAC stereo together
  h264-ITAG    the picture-only H.264 ladder of 2026-11 (LADDER: 160 144p ... 299 1080p60),
               fragmented like `picture`: High profile with B-frames from 720p up, Main
               below; h264-ITAG-vertical is the same with width and height swapped (a short)
  aac-ITAG     the sound of 2026-11, fragmented like `sound`: 140 AAC-LC 128 kb/s, 139 48 kb/s
`sidx=True` gives the fragmented kinds a single segment index after the `moov`, as the
site's own files often have.

The seed makes different videos differ: it turns the picture's hue by `seed` degrees and
raises the tone to 440 + `seed` Hz. A file is named after its kind, duration, seed and a
digest of the ffmpeg command, so a change of recipe never reuses an old file. The folder is
$INDIR_EMU_MEDIA_CACHE, else indir-emu-media-<uid> in the system's temp folder, the uid being
the user's own outside the tests' user namespace (inside it every user is 0); files are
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
# itag: (width, height, fps) of the H.264 picture-only ladder, landscape.
LADDER = {160: (256, 144, 30), 133: (426, 240, 30), 134: (640, 360, 30), 135: (854, 480, 30),
          136: (1280, 720, 30), 298: (1280, 720, 60), 137: (1920, 1080, 30),
          299: (1920, 1080, 60)}
SOUND_RATES = {140: "128k", 139: "48k"}  # itag: bitrate of the AAC sound
KINDS = (("picture", "sound", "progressive")
         + tuple(f"h264-{itag}{turn}" for itag in LADDER for turn in ("", "-vertical"))
         + tuple(f"aac-{itag}" for itag in SOUND_RATES))
FRAGMENTED = "frag_keyframe+empty_moov+default_base_moof"

_lock = threading.Lock()
_key_locks = {}  # (kind, seconds, seed, sidx) -> Lock, so each file is made once
_made = {}  # the same key -> path


def real_uid():
    """The user id outside the user namespace the tests may run in (where every user is 0)."""
    uid = os.getuid()
    try:
        with open("/proc/self/uid_map") as f:
            for line in f:
                inside, outside, count = map(int, line.split())
                if inside <= uid < inside + count:
                    return outside + uid - inside
    except (OSError, ValueError):
        pass
    return uid


def cache_folder():
    """The cache folder, one per real user: another user's files could not be replaced."""
    folder = os.environ.get("INDIR_EMU_MEDIA_CACHE") or os.path.join(
        tempfile.gettempdir(), f"indir-emu-media-{real_uid()}")
    os.makedirs(folder, mode=0o700, exist_ok=True)
    if os.stat(folder).st_uid != os.getuid():
        raise RuntimeError(f"{folder}, the media cache, belongs to another user: remove it, or "
                           "name another in INDIR_EMU_MEDIA_CACHE")
    return folder


def picture_source(seconds, seed, width=640, height=360, fps=30):
    return ["-f", "lavfi", "-i", f"testsrc=size={width}x{height}:rate={fps}:"
            f"duration={seconds},hue=h={seed % 360}"]


def ladder_size(kind):
    """(width, height, fps) of an h264-ITAG[-vertical] kind."""
    width, height, fps = LADDER[int(kind.split("-")[1])]
    return (height, width, fps) if kind.endswith("-vertical") else (width, height, fps)


def ladder_options(kind, sidx):
    """The encoder options of an h264-ITAG kind: one keyframe (one fragment) a second.
    superfast keeps the 1080p60 file to a few seconds of work on a busy machine."""
    width, height, fps = ladder_size(kind)
    profile = ["-profile:v", "high", "-bf", "3"] if min(width, height) >= 720 else [
        "-profile:v", "main"]
    flags = FRAGMENTED + ("+dash+global_sidx" if sidx else "")
    return (["-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset", "superfast", "-g", str(fps)]
            + profile + ["-an", "-movflags", flags, "-f", "mp4"])


def aac_options(kind, sidx):
    flags = FRAGMENTED + ("+dash+global_sidx" if sidx else "")
    return (["-c:a", "aac", "-ac", "2", "-b:a", SOUND_RATES[int(kind.split("-")[1])], "-vn",
             "-frag_duration", "1000000", "-movflags", flags, "-f", "mp4"])


def sound_source(seconds, seed):
    return ["-f", "lavfi", "-i",
            f"sine=frequency={440 + seed}:sample_rate=44100:duration={seconds}"]


def encode_options(kind, sidx):
    """The ffmpeg options after the inputs, up to the output name."""
    if kind.startswith("h264-"):
        return ladder_options(kind, sidx)
    if kind.startswith("aac-"):
        return aac_options(kind, sidx)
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
    if kind.startswith("h264-"):
        inputs += picture_source(seconds, seed, *ladder_size(kind))
    if kind in ("sound", "progressive") or kind.startswith("aac-"):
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
