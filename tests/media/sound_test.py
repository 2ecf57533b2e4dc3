#!/usr/bin/env python3
"""Sound through the real vlt and SDL's disk audio driver, which writes what
the output plays to a file and records from another: programs play known
signals in data-callback mode and through the mixer, and the file must hold
exactly the samples a model of the mixer (saturated sums, volumes, loops,
the output's format) computes; recording hands the input file's bytes to the
program's callback in order.

usage: sound_test.py VLT"""
import os
import struct
import subprocess
import sys
import tempfile

try:
    import numpy as np
except ImportError:  # another Python first on PATH: Debian's has python3-numpy
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

VLT = sys.argv[1]
failures = []


def check(name, ok, detail=""):
    if not ok:
        failures.append("%s: %s" % (name, detail))
    return ok


def run(tmp, name, source, delay="10", extra_env=None, stress=False):
    path = os.path.join(tmp, name + ".vlt")
    with open(path, "w") as f:
        f.write(source)
    env = dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=os.path.join(tmp, name + ".out.raw"),
               SDL_DISKAUDIOFILEIN=os.path.join(tmp, "in.raw"), XDG_DOCUMENTS_DIR=os.path.join(tmp, "docs"))
    env.pop("VELTA_LOG", None)
    if delay is None:
        env.pop("SDL_DISKAUDIODELAY", None)
    else:
        env["SDL_DISKAUDIODELAY"] = delay
    if stress:
        env["VELTA_GC_STRESS"] = "1"
    env.update(extra_env or {})
    p = subprocess.run([VLT, path], cwd=tmp, env=env, capture_output=True, timeout=300)
    out = p.stdout.decode("latin-1").split("\n", 2)
    out = out[2] if len(out) == 3 else ""
    check(name + " status", p.returncode == 0, "status %d\n%s" % (p.returncode, p.stderr.decode()[-2000:]))
    played = b""
    if os.path.exists(env["SDL_DISKAUDIOFILE"]):
        with open(env["SDL_DISKAUDIOFILE"], "rb") as f:
            played = f.read()
    return out, p.stderr.decode("latin-1"), played


def s16(data):
    return np.frombuffer(data, dtype="<i2").astype(np.int64)


def scale(samples, level):
    """The output level: s * level / 65535, truncated toward zero."""
    p = samples * level
    return np.sign(p) * (np.abs(p) // 65535)


def split_leading(played, size, silent):
    """The index of the first buffer of `size` bytes holding a byte outside
    `silent`, after checking that the file is made of whole buffers."""
    check("whole buffers", len(played) % size == 0, "%d bytes, buffers of %d" % (len(played), size))
    for i in range(0, len(played), size):
        if any(b not in silent for b in played[i:i + size]):
            return i // size
    return None


# ---- the mixer model ------------------------------------------------------------------


class Voice:
    def __init__(self, data, volume, loop_end, loop_start):
        self.s = s16(data[:len(data) // 4 * 4]).reshape(-1, 2)
        self.frames = len(self.s)
        self.volume = volume
        self.loop_end = min(max(loop_end, 0), self.frames)
        self.loop_start = min(max(loop_start, 0), self.loop_end - 1) if self.loop_end else 0


def mix_model(voices, starts, aborts, buffers, d):
    """Stereo frames of `buffers` mixer buffers of d frames: voice i joins at
    buffer starts[i] and is aborted before buffer aborts[i] (None: never)."""
    out = np.zeros((buffers * d, 2), dtype=np.int64)
    pos = [0] * len(voices)
    for b in range(buffers):
        block = np.zeros((d, 2), dtype=np.int64)
        for i in reversed(range(len(voices))):  # newest first
            v = voices[i]
            if b < starts[i] or pos[i] < 0 or (aborts[i] is not None and b >= aborts[i]):
                continue
            at, left = 0, d
            while left > 0:
                end = v.loop_end or v.frames
                n = min(left, end - pos[i])
                if n <= 0:
                    break
                add = (v.volume * v.s[pos[i]:pos[i] + n]) >> 8
                block[at:at + n] = np.clip(block[at:at + n] + add, -32767, 32767)
                at += n
                left -= n
                pos[i] += n
                if v.loop_end and pos[i] == v.loop_end:
                    pos[i] = v.loop_start
                else:
                    break
            if pos[i] >= v.frames:
                pos[i] = -1
        out[b * d:(b + 1) * d] = block
    return out


def output_bytes(stereo, channels, bits, levels):
    """The mix as the device writes it: in the output's format, at its levels."""
    if channels == 1:
        total = stereo[:, 0] + stereo[:, 1]
        samples = (np.sign(total) * (np.abs(total) // 2)).reshape(-1, 1)
    else:
        samples = stereo.copy()
    if bits == 8:
        assert levels == (65535, 65535)
        return ((samples >> 8) + 128).astype(np.uint8).tobytes()
    samples[:, 0] = scale(samples[:, 0], levels[0])
    if channels == 2:
        samples[:, 1] = scale(samples[:, 1], levels[1])
    return samples.astype("<i2").tobytes()


def match_mixer(name, played, voices, d, channels=2, bits=16, aborted=False, levels=(65535, 65535)):
    """Finds the buffers at which the voices joined (in the order they were
    added, a few buffers apart at most: the device runs while the program adds
    them) and, for aborted voices, the buffer where they ended; then compares
    every buffer from the first sound to the last."""
    size = d * channels * bits // 8
    silent = {0} if bits == 16 else {127, 128}
    first = split_leading(played, size, silent)
    if not check(name + " plays", first is not None, "the file is silent"):
        return
    total = len(played) // size
    last = max(i for i in range(total) if any(b not in silent for b in played[i * size:(i + 1) * size])) + 1
    check(name + " silence around", all(b in silent for b in played[:first * size] + played[last * size:]))
    options = [[first]]
    for _ in voices[1:]:
        options = [o + [o[-1] + k] for o in options for k in range(6)]
    for starts in options:
        aborts = [last if aborted else None] * len(voices)
        model = mix_model(voices, starts, aborts, last, d)
        want = output_bytes(model[first * d:], channels, bits, levels)
        if played[first * size:last * size] == want:
            return
    if os.environ.get("SOUND_DEBUG"):
        model = mix_model(voices, options[0], [last if aborted else None] * len(voices), last, d)
        want = output_bytes(model[first * d:], channels, bits, levels)
        got = played[first * size:last * size]
        at = next((i for i in range(min(len(got), len(want))) if got[i] != want[i]), None)
        print(name, "starts", options[0], "lengths", len(got), len(want), "first difference at byte", at,
              "buffer", None if at is None else at // size, got[at - 8:at + 8] if at else "", want[at - 8:at + 8] if at else "")
    check(name + " mix", False, "no start of the voices gives the file (sound in buffers %d to %d)" % (first, last))


def signal(frames, seed, amplitude=20000):
    t = np.arange(frames)
    left = (amplitude * np.sin(t * (0.05 + 0.01 * seed)) + 1000 + seed).astype(np.int64)
    right = (amplitude * np.cos(t * (0.03 + 0.02 * seed)) - 1000 - seed).astype(np.int64)
    return np.stack([left, right], axis=1).astype("<i2").tobytes()


def write(tmp, name, data):
    with open(os.path.join(tmp, name), "wb") as f:
        f.write(data)


with tempfile.TemporaryDirectory() as tmp:
    # Data-callback mode: three silent buffers first, then the callback's
    # pieces in order (the short one padded with silence), at the levels set.
    sig = signal(500, 1)[:1800]
    write(tmp, "sig.raw", sig)
    data_mode = """
var sig = nil;;
var calls = 0;;
fun feed x =
  set calls = calls + 1;
  if calls == 12 then (soundPlayStop; nil) else strsub sig ((calls - 1) * 400) 400;;
fun main =
  set sig = load "sig.raw";
  Iecholn soundPlayCbData #feed;
  Iecholn soundPlayVolume 32768 16384;
  Iecholn soundPlayStart 2 8000 16 3 400;
  Iecholn soundPlayStart 2 8000 16 3 400;
  0;;
"""
    for stress in (False, True):
        name = "data_mode" + ("_stress" if stress else "")
        out, err, played = run(tmp, name, data_mode, stress=stress)
        check(name + " output", out == "0\n32768\n0\nnil\n", out)
        first = split_leading(played, 400, {0})
        if check(name + " plays", first is not None and first >= 3, "first sound in buffer %s" % first):
            s = s16(sig + bytes(200)).reshape(-1, 2)
            want = np.stack([scale(s[:, 0], 32768), scale(s[:, 1], 16384)], axis=1).astype("<i2").tobytes()
            got = played[first * 400:first * 400 + len(want)]
            check(name + " samples", got == want, "the pieces differ")
            check(name + " silence after", not any(played[first * 400 + len(want):]))

    # Stopping and starting again inside the callback: the old buffers are
    # released, and the new output (mono, 8 bits) plays its pieces exactly.
    sig8 = bytes((200 + i * 7) % 256 for i in range(900))
    write(tmp, "sig8.raw", sig8)
    out, err, played = run(tmp, "restart", """
var sig = nil;;
var calls = 0;;
var round = 0;;
fun feed x =
  set calls = calls + 1;
  if round == 0 then
    (if calls == 3 then (soundPlayStop; set round = 1; set calls = 0; Iecholn soundPlayStart 1 8000 8 2 300; nil)
     else nil)
  else if calls == 9 then (soundPlayStop; nil)
  else strsub sig ((calls - 1) * 300) 300;;
fun main =
  set sig = load "sig8.raw";
  soundPlayCbData #feed;
  Iecholn soundPlayStart 2 8000 16 3 400;
  0;;
""")
    check("restart output", out == "0\n0\n", out)
    check("restart releases", err.count("###release audio buffer\n") >= 4, err[-1500:])
    first = split_leading(played, 300, {127, 128})
    if check("restart plays", first is not None and first >= 2, "first sound in buffer %s" % first):
        check("restart silence first", played[(first - 2) * 300:first * 300] == bytes([127]) * 600)
        check("restart samples", played[first * 300:first * 300 + 900] == sig8)
        check("restart silence after", all(b in (127, 128) for b in played[first * 300 + 900:]))

    # The mixer: saturated sums newest first, volumes, a voice of one frame
    # (7 bytes), a nil string; the idle output stops and the program ends.
    a = signal(3000, 2, 30000)
    b = signal(2000, 3, 30000)
    c = bytes([0x10, 0x27, 0xF0, 0xD8, 1, 2, 3])  # 10000, -10000 and a partial frame
    write(tmp, "a.raw", a)
    write(tmp, "b.raw", b)
    write(tmp, "c.raw", c)
    out, err, played = run(tmp, "mixer", """
fun main =
  Iecholn soundAdd load "a.raw" 256 0 0;
  Iecholn soundAdd load "b.raw" 300 0 0;
  Iecholn soundAdd nil 256 0 0;
  Iecholn soundAdd load "c.raw" 128 0 0;
  0;;
""")
    check("mixer output", out == "0\n1\nnil\n2\n", out)
    match_mixer("mixer", played, [Voice(a, 256, 0, 0), Voice(b, 300, 0, 0), Voice(c, 128, 0, 0)], 2205)

    # Loops (one shorter than a buffer, one with points outside the voice)
    # until aborted; the output at half level on the left.
    loop = signal(700, 4, 12000)
    write(tmp, "loop.raw", loop)
    out, err, played = run(tmp, "loops", """
var ids = nil;;
fun abortAll t = (for id in ids do soundAbort id); timerStop t; 0;;
fun main =
  let load "loop.raw" -> l in
  set ids = (soundAdd l 256 300 100) :: (soundAdd l 200 5000 (-3)) :: (soundAdd l 256 30 90) :: nil;
  soundPlayVolume 32767 65535;
  timerStart 300 #abortAll;
  0;;
""")
    match_mixer("loops", played, [Voice(loop, 256, 300, 100), Voice(loop, 200, 5000, -3), Voice(loop, 256, 30, 90)],
                2205, aborted=True, levels=(32767, 65535))

    # The mixer writes the format the output was opened with.
    for channels, bits in ((1, 8), (1, 16), (2, 8)):
        name = "mixer_%d_%d" % (channels, bits)
        out, err, played = run(tmp, name, """
fun main =
  Iecholn soundPlayStart %d 22050 %d 2 1000;
  Iecholn soundAdd load "a.raw" 256 0 0;
  0;;
""" % (channels, bits))
        check(name + " output", out == "0\n0\n", out)
        match_mixer(name, played, [Voice(a, 256, 0, 0)], 1000 // (channels * bits // 8), channels, bits)

    # Voices left by a stop are dropped and the next voice starts playback
    # again (a new device: the file holds that voice alone).
    out, err, played = run(tmp, "stop_voices", """
fun main =
  soundAdd load "a.raw" 256 1000 0;
  soundPlayStop;
  Iecholn soundAdd load "b.raw" 256 0 0;
  0;;
""")
    match_mixer("stop_voices", played, [Voice(b, 256, 0, 0)], 2205)

    # After the idle stop (some 60 ms here), the next voice starts playback
    # again on a new device: the file holds that voice alone.
    out, err, played = run(tmp, "idle_restart", """
fun later t = timerStop t; Iecholn soundAdd load "b.raw" 256 0 0; 0;;
fun main =
  Iecholn soundAdd load "c.raw" 256 0 0;
  timerStart 1500 #later;
  0;;
""", delay="2")
    check("idle_restart output", out == "0\n1\n", out)
    match_mixer("idle_restart", played, [Voice(b, 256, 0, 0)], 2205)

    # Recording: the callback receives the input file's bytes in order, in
    # strings of exactly the buffer size, until it stops recording.
    rec_in = bytes((i * 31 + (i >> 8)) % 256 for i in range(320 * 12))
    write(tmp, "in.raw", rec_in)
    out, err, played = run(tmp, "record", """
var calls = 0;;
fun got s x =
  append s "rec.raw";
  Iecholn strlen s;
  set calls = calls + 1;
  if calls == 6 then soundRecStop else 0;;
fun main =
  Iecholn soundRecCbData #got;
  Iecholn soundRecStart 1 8000 16 3 320;
  Iecholn soundRecStart 1 8000 16 3 320;
  0;;
""", delay=None)
    check("record output", out == "0\n0\nnil\n" + "320\n" * 6, out)
    rec = open(os.path.join(tmp, "rec.raw"), "rb").read() if os.path.exists(os.path.join(tmp, "rec.raw")) else b""
    at = rec_in.find(rec) if rec else -1
    check("record bytes", len(rec) == 320 * 6 and at >= 0 and at % 320 == 0,
          "%d bytes, found at %d" % (len(rec), at))

    # Bad counts and sizes give nil; so does every start without a device,
    # and the machine goes on.
    bad = """
fun main =
  Iecholn soundPlayStart 2 44100 16 0 400;
  Iecholn soundPlayStart 2 44100 16 (-1) 400;
  Iecholn soundPlayStart 2 44100 16 1000000 400;
  Iecholn soundPlayStart 2 44100 16 2 0;
  Iecholn soundPlayStart 2 44100 16 2 3;
  Iecholn soundPlayStart 2 44100 16 2 1073741823;
  Iecholn soundPlayStart 2 0 16 2 400;
  Iecholn soundRecStart 1 (-8000) 16 2 400;
  Iecholn soundRecStart 1 8000 16 nil 400;
  Secholn "done";
  0;;
"""
    out, err, played = run(tmp, "bad_arguments", bad)
    check("bad arguments", out == "nil\n" * 9 + "done\n", out)
    out, err, played = run(tmp, "no_device", """
fun main =
  Iecholn soundPlayStart 2 44100 16 2 400;
  Iecholn soundRecStart 2 44100 16 2 400;
  Iecholn soundAdd "abcd" 256 0 0;
  Iecholn soundPlayStop;
  Secholn "done";
  0;;
""", extra_env={"SDL_AUDIODRIVER": "no_such_driver"})
    check("no device", out == "nil\nnil\n0\n0\ndone\n", out)

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
