#!/usr/bin/env python3
"""The ADPs stream computed the plain way, as a check on the codec's tables.

  adpcm_oracle.py encode CHANNELS   stdin: 16-bit little-endian PCM, interleaved;
                                    stdout: the whole stream, flushed at the end
  adpcm_oracle.py decode            stdin: a stream; stdout: 16-bit stereo PCM
"""
import struct
import sys

STEP = [
    7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 19, 21, 23, 25, 28, 31, 34, 37, 41, 45,
    50, 55, 60, 66, 73, 80, 88, 97, 107, 118, 130, 143, 157, 173, 190, 209, 230,
    253, 279, 307, 337, 371, 408, 449, 494, 544, 598, 658, 724, 796, 876, 963,
    1060, 1166, 1282, 1411, 1552, 1707, 1878, 2066, 2272, 2499, 2749, 3024, 3327,
    3660, 4026, 4428, 4871, 5358, 5894, 6484, 7132, 7845, 8630, 9493, 10442,
    11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794,
    32767]
ADJ = [-1, -1, -1, -1, 2, 4, 6, 8]


def clamp(x, lo, hi):
    return max(lo, min(hi, x))


def apply(state, s, m):
    v, i = state
    step = STEP[i]
    v = clamp(v + s * ((step * (2 * m + 1)) >> 3), -32768, 32767)
    return [v, clamp(i + ADJ[m], 0, 88)]


def encode_sample(state, x):
    d = x - state[0]
    s = -1 if d < 0 else 1
    m = min((s * d * 4) // STEP[state[1]], 7)
    state[:] = apply(state, s, m)
    return m + (8 if s < 0 else 0)


def first_index(a, b):
    diff = min(abs(a - b), 32767)
    if diff < 8:
        return 0
    return next(i for i, step in enumerate(STEP) if step >= diff)


def encode(pcm, channels):
    frame = 2 * channels
    if len(pcm) % frame:  # the flush completes a partial frame with zeros
        pcm += bytes(frame - len(pcm) % frame)
    samples = struct.unpack("<%dh" % (len(pcm) // 2), pcm)
    frames = [samples[k:k + channels] for k in range(0, len(samples), channels)]
    out = bytearray(b"ADPs")
    if len(frames) < 2:
        return bytes(out)
    states = []
    for c in range(2):
        k = min(c, channels - 1)
        a, b = frames[0][k], frames[1][k]
        states.append([a, first_index(a, b)])
        out += struct.pack("<hh", a, states[-1][1])
    for f in frames[2:]:
        if channels == 2:
            out.append(encode_sample(states[0], f[0]) << 4 | encode_sample(states[1], f[1]))
        else:
            code = encode_sample(states[0], f[0])
            out.append(code << 4 | code)
    return bytes(out)


def decode(stream):
    out = bytearray()
    pos = 0
    while pos + 4 <= len(stream) and stream[pos:pos + 4] != b"ADPs":
        pos += 4
    pos += 4
    if pos + 8 > len(stream):
        return bytes(out)
    v1, i1, v2, i2 = struct.unpack("<hhhh", stream[pos:pos + 8])
    states = [[v1, clamp(i1, 0, 88)], [v2, clamp(i2, 0, 88)]]
    out += struct.pack("<hh", v1, v2)
    for byte in stream[pos + 8:]:
        for c, code in enumerate((byte >> 4, byte & 15)):
            states[c][:] = apply(states[c], -1 if code & 8 else 1, code & 7)
        out += struct.pack("<hh", states[0][0], states[1][0])
    return bytes(out)


def main():
    data = sys.stdin.buffer.read()
    if sys.argv[1] == "encode":
        sys.stdout.buffer.write(encode(data, int(sys.argv[2])))
    else:
        sys.stdout.buffer.write(decode(data))


main()
