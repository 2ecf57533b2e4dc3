#!/usr/bin/env bash
# Ogg Vorbis decoding: oggRead over a whole file against oggdec -R writing to
# /dev/null, on the same generated file (two minutes of stereo at 44.1 kHz,
# quality 5). Each side runs RUNS times (5 by default), alternating; the best
# wall-clock time counts.
#
# Usage: bench/vorbis_bench.sh [RUNS] [VLT]   (VLT defaults to build/vlt)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
vlt=${2:-$top/build/vlt}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work/music.wav" <<'PY'
import math, random, struct, sys, wave
rate, seconds = 44100, 120
random.seed(1)
w = wave.open(sys.argv[1], "wb")
w.setnchannels(2); w.setsampwidth(2); w.setframerate(rate)
chunk = bytearray()
for k in range(rate * seconds):
    t = k / rate
    left = 9000 * math.sin(2 * math.pi * 220 * t) + 4000 * math.sin(2 * math.pi * 1330 * t * (1 + 0.1 * math.sin(t)))
    right = 8000 * math.sin(2 * math.pi * 330 * t) + random.randint(-1500, 1500)
    chunk += struct.pack("<hh", int(left), int(right))
    if len(chunk) >= 1 << 20:
        w.writeframes(bytes(chunk)); chunk.clear()
w.writeframes(bytes(chunk)); w.close()
PY
oggenc -Q -q 5 -o "$work/music.ogg" "$work/music.wav"

cat > "$work/decode.vlt" <<VLT
fun drain o n = let oggRead o 65536 -> s in if (strlen s) == 0 then n else drain o n + strlen s;;
fun main = let oggCreate load "$work/music.ogg" -> [o _ _ _] in Iecholn drain o 0; 0;;
VLT
"$vlt" "$work/decode.vlt" "$work/decode.bvl" >/dev/null 2>&1

now() { date +%s.%N; }
best_vlt=999 best_oggdec=999
for _ in $(seq "$runs"); do
  t0=$(now); VELTA_LOG=program "$vlt" "$work/decode.bvl" >/dev/null; t1=$(now)
  best_vlt=$(awk -v a="$t0" -v z="$t1" -v b="$best_vlt" 'BEGIN { d = z - a; print (d < b) ? d : b }')
  t0=$(now); oggdec -Q -R -o /dev/null "$work/music.ogg"; t1=$(now)
  best_oggdec=$(awk -v a="$t0" -v z="$t1" -v b="$best_oggdec" 'BEGIN { d = z - a; print (d < b) ? d : b }')
done
awk -v v="$best_vlt" -v o="$best_oggdec" \
  'BEGIN { printf "vorbis decode, 120 s stereo: vlt %.3f s, oggdec -R %.3f s, ratio %.2f\n", v, o, v / o }'
