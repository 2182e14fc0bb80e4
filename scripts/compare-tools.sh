#!/usr/bin/env bash
# Times imgconv against the tools people convert GEM IMG files with, side
# by side in one hyperfine run per fixture, and prints the ratios:
#
#   decode   imgconv decode X.img -     (PBM, PPM or PGM to standard output)
#            gemtopnm X.img             (netpbm; 1 and 4 planes only)
#            ffmpeg -i X.img -f null -  (FFmpeg's GEM decoder, no output file)
#   encode   imgconv encode X.pbm OUT.img
#            pbmtogem X.pbm             (netpbm)
#
# Every command runs whole-process with its standard output sent to
# /dev/null (hyperfine -N). The fixtures come from scripts/make-bench-fixtures
# and are made when missing. It also reports the peak resident memory of
# imgconv for two heights of the same width, which shows that a decode or
# encode holds one line at a time.
#
# usage: scripts/compare-tools.sh [--quick]
#   --quick   fewer runs per command (for a first look; the table in
#             docs/performance.md comes from a full run)
# environment:
#   IMGCONV   the imgconv to time (default build/bench/imgconv, built with
#             the bench preset when missing)
#   FIXTURES  where the fixtures are (default build/bench-fixtures)
#   RESULTS   where hyperfine's JSON and the summary go (default build/bench-results)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=(--warmup 3 --min-runs 10)
if [ "${1:-}" = "--quick" ]; then
    runs=(--warmup 1 --min-runs 3 --max-runs 5)
fi

missing=()
for tool in hyperfine gemtopnm pbmtogem ffmpeg python3 /usr/bin/time; do
    command -v "$tool" > /dev/null || missing+=("$tool")
done
if [ "${#missing[@]}" -ne 0 ]; then
    echo "compare-tools: missing ${missing[*]}; install with: apt-get install hyperfine netpbm ffmpeg python3 time" >&2
    exit 1
fi

imgconv=${IMGCONV:-build/bench/imgconv}
if [ ! -x "$imgconv" ]; then
    echo "== building imgconv with the bench preset"
    cmake --preset bench > /dev/null
    cmake --build build/bench --target imgconv
    imgconv=build/bench/imgconv
fi
fixtures=${FIXTURES:-build/bench-fixtures}
results=${RESULTS:-build/bench-results}
if [ ! -f "$fixtures/img8-mixed-4000x4000.img" ]; then
    echo "== generating the fixtures in $fixtures"
    scripts/make-bench-fixtures "$fixtures"
fi
mkdir -p "$results"

time_decode() {
    local name=$1
    local file="$fixtures/$name.img"
    local commands=(-n imgconv "$imgconv decode -q -j 1 $file -")
    case "$name" in
        img8-*) ;;  # gemtopnm reads only 1- and 4-plane files
        *) commands+=(-n gemtopnm "gemtopnm $file") ;;
    esac
    commands+=(-n ffmpeg "ffmpeg -nostdin -v error -i $file -f null -")
    echo "== decode $name"
    hyperfine -N "${runs[@]}" --style basic --export-json "$results/decode-$name.json" "${commands[@]}"
}

time_encode() {
    local name=$1
    local file="$fixtures/$name.pbm"
    echo "== encode $name"
    hyperfine -N "${runs[@]}" --style basic --export-json "$results/encode-$name.json" \
        -n imgconv "$imgconv encode -q -j 1 $file $results/encoded.img" \
        -n pbmtogem "pbmtogem $file"
}

for name in img1-mixed-8000x8000 img1-solid-8000x8000 img1-noise-4000x4000 img1-mixed-2000x2000 \
            img4-mixed-4000x4000 img4-mixed-1000x1000 img8-mixed-4000x4000 img8-mixed-4000x1000; do
    time_decode "$name"
done
for name in img1-mixed-8000x8000 img1-solid-8000x8000 img1-noise-4000x4000 img1-mixed-2000x2000; do
    time_encode "$name"
done

# The summary: mean times, and how many times faster imgconv is than the
# fastest of the other tools on the same fixture in the same run. Then the
# peak resident memory of imgconv at two heights.
python3 - "$results" "$imgconv" "$fixtures" << 'EOF'
import json, os, subprocess, sys

results, imgconv, fixtures = sys.argv[1:4]

def means(path):
    with open(path) as f:
        return {r["command"]: r["mean"] for r in json.load(f)["results"]}

def ms(value):
    return "%.1f" % (value * 1000) if value is not None else "-"

lines = ["| run | fixture | imgconv ms | gemtopnm ms | ffmpeg ms | pbmtogem ms | imgconv: times faster |",
         "|---|---|---:|---:|---:|---:|---:|"]
for kind in ("decode", "encode"):
    for entry in sorted(os.listdir(results)):
        if not (entry.startswith(kind + "-") and entry.endswith(".json")):
            continue
        name = entry[len(kind) + 1:-5]
        m = means(os.path.join(results, entry))
        fastest = min(v for k, v in m.items() if k != "imgconv")
        lines.append("| %s | %s | %s | %s | %s | %s | %.1f× |" % (
            kind, name, ms(m.get("imgconv")), ms(m.get("gemtopnm")), ms(m.get("ffmpeg")),
            ms(m.get("pbmtogem")), fastest / m["imgconv"]))

lines += ["", "| peak resident memory (KiB) | 8000 x 2000 | 8000 x 8000 |", "|---|---:|---:|"]
# GNU time reports the child's own peak (a fork of this Python would count
# the interpreter's pages as well).
def fresh_peak(args):
    done = subprocess.run(["/usr/bin/time", "-f", "%M"] + args, check=True,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return int(done.stderr.strip().splitlines()[-1])
for kind, args in (("imgconv decode", lambda n: [imgconv, "decode", "-q", "-j", "1", "%s/%s.img" % (fixtures, n), "-"]),
                   ("imgconv encode", lambda n: [imgconv, "encode", "-q", "-j", "1", "%s/%s.pbm" % (fixtures, n),
                                                 "%s/encoded.img" % results])):
    low = fresh_peak(args("img1-mixed-8000x2000"))
    high = fresh_peak(args("img1-mixed-8000x8000"))
    lines.append("| %s | %d | %d |" % (kind, low, high))

summary = "\n".join(lines)
print()
print(summary)
with open(os.path.join(results, "summary.md"), "w") as f:
    f.write(summary + "\n")
EOF
