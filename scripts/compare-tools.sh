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
# Then the work users wait for, on photos of no drawing of the project's
# (scripts/make-photo-fixtures; their IMG files written by the imgconv
# under test, and read by every tool alike), each row against the fastest
# other tool:
#
#   png      decode X.img to a PNG file: imgconv, FFmpeg (2, 4, 8 planes,
#            24-bit photos, 1-bit 8000²)
#   pipe     decode a 4-plane photo to PNM into a pipe: imgconv, gemtopnm;
#            and the pipe itself, the same number of bytes from
#            `head -c N /dev/zero | cat`
#   batch    the real files of ../shared/gem-corpus (when it is there) to
#            PNG files in a fresh folder, 3 at once: imgconv -j 3, gemtopnm
#            piped to pnmtopng and FFmpeg through `xargs -P 3`
#   encode   the 1-bit 8000² photo from PBM: imgconv, pbmtogem (times and
#            sizes)
#
# usage: scripts/compare-tools.sh [--quick] [--users]
#   --quick   fewer runs per command (for a first look; the tables in
#             docs/performance.md come from a full run)
#   --users   only the work users wait for
# environment:
#   IMGCONV   the imgconv to time (default build/bench/imgconv, built with
#             the bench preset when missing)
#   FIXTURES  where the fixtures are (default build/bench-fixtures)
#   RESULTS   where hyperfine's JSON and the summary go (default build/bench-results)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=(--warmup 3 --min-runs 10)
only_users=0
for argument in "$@"; do
    case "$argument" in
        --quick) runs=(--warmup 1 --min-runs 3 --max-runs 5) ;;
        --users) only_users=1 ;;
        *) echo "usage: scripts/compare-tools.sh [--quick] [--users]" >&2; exit 2 ;;
    esac
done

missing=()
for tool in hyperfine gemtopnm pbmtogem pnmtopng ffmpeg /usr/bin/python3 /usr/bin/time; do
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

# The summary: mean times, and how many times faster imgconv is than the
# fastest of the other tools on the same fixture in the same run. Then the
# peak resident memory of imgconv at two heights.
compare_decoders() {
if [ ! -f "$fixtures/img8-mixed-4000x4000.img" ]; then
    echo "== generating the fixtures in $fixtures"
    scripts/make-bench-fixtures "$fixtures"
fi
for name in img1-mixed-8000x8000 img1-solid-8000x8000 img1-noise-4000x4000 img1-mixed-2000x2000 \
            img4-mixed-4000x4000 img4-mixed-1000x1000 img8-mixed-4000x4000 img8-mixed-4000x1000; do
    time_decode "$name"
done
for name in img1-mixed-8000x8000 img1-solid-8000x8000 img1-noise-4000x4000 img1-mixed-2000x2000; do
    time_encode "$name"
done

echo
/usr/bin/python3 - "$results" "$imgconv" "$fixtures" << 'EOF' | tee "$results/summary.md"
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

print("\n".join(lines))
EOF
}

# ---- the work users wait for -------------------------------------------

photos=${PHOTOS:-build/photo-fixtures}
corpus=../shared/gem-corpus/files

make_photos() {
    if [ ! -f "$photos/photo1-8000.pbm" ]; then
        echo "== drawing the photos in $photos"
        scripts/make-photo-fixtures "$photos"
    fi
    for depth in 1 2 4 8 24; do
        local png="$photos/photo$depth-4000.png"
        [ -f "${png%.png}.img" ] || "$imgconv" encode -q --depth "$depth" "$png" "${png%.png}.img"
    done
    [ -f "$photos/photo1-8000.img" ] || "$imgconv" encode -q --depth 1 "$photos/photo1-8000.png" "$photos/photo1-8000.img"
}

# The plug-ins, timed in one process each (medians of 15 loads, after
# one): the Pillow plugin's Image.open().load() of each photo against
# Pillow's BMP decoder reading the same picture from a file object, and
# the gdk-pixbuf loader's new_from_file against gdk-pixbuf's own PNM
# loader, through a private loaders cache of the system's loaders and the
# built one. Rows go to plugins.json for the summary.
compare_plugins() {
    local build
    build=$(cd "$(dirname "$imgconv")" && pwd)
    local loader="$build/gdk-pixbuf/libpixbufloader-gem.so"
    local cache="$results/loaders.cache"
    # The MIME database of an installed system: the system's packages and ours.
    local mime="$results/share/mime"
    if [ -f "$loader" ]; then
        "$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)" \
            "$(pkg-config --variable=gdk_pixbuf_moduledir gdk-pixbuf-2.0)"/*.so "$loader" > "$cache"
        rm -rf "$mime" && mkdir -p "$mime/packages"
        cp /usr/share/mime/packages/*.xml gdk-pixbuf/imgfilter-gem.xml "$mime/packages/"
        update-mime-database "$mime"
    fi
    echo "== plug-ins"
    PYTHONPATH=python IMGFILTER_HOST_LIBRARY="$build/libimgfilter-host.so" GDK_PIXBUF_MODULE_FILE="$cache" \
        XDG_DATA_DIRS="$results/share" XDG_DATA_HOME="$results/share" \
        /usr/bin/python3 - "$photos" "$results" "$loader" << 'PYEOF'
import io, json, os, statistics, sys, time

from PIL import Image
import imgfilter.pillow  # noqa: F401  (registers the plugin)

photos, results, loader = sys.argv[1:4]

def median_ms(load, count=15):
    load()
    times = []
    for _ in range(count):
        start = time.perf_counter()
        load()
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times)

rows = []
names = ["photo1-4000", "photo4-4000", "photo8-4000", "photo24-4000"]
for name in names:
    img = os.path.join(photos, name + ".img")
    with Image.open(os.path.join(photos, name + ".png")) as picture:
        bmp = io.BytesIO()
        picture.save(bmp, "BMP")
        ppm = os.path.join(results, name + ".pnm")
        (picture.convert("RGB") if picture.mode not in ("1", "L") else picture).save(ppm, "PPM")
    def pillow_img():
        with Image.open(img) as opened:
            opened.load()
    def pillow_bmp():
        bmp.seek(0)
        with Image.open(bmp) as opened:
            opened.load()
    rows.append(["pillow-" + name, median_ms(pillow_img), "Pillow BMP", median_ms(pillow_bmp)])
    if os.path.exists(loader):
        import gi
        gi.require_version("GdkPixbuf", "2.0")
        from gi.repository import GdkPixbuf
        rows.append(["gdk-pixbuf-" + name, median_ms(lambda: GdkPixbuf.Pixbuf.new_from_file(img)),
                     "gdk-pixbuf PNM", median_ms(lambda: GdkPixbuf.Pixbuf.new_from_file(ppm))])
    print("  %s: done" % name)
with open(os.path.join(results, "plugins.json"), "w") as f:
    json.dump(rows, f)
PYEOF
}

# hyperfine's JSON of one row: users-NAME.json.
row() {
    local name=$1
    shift
    echo "== $name"
    hyperfine "${runs[@]}" --style basic --export-json "$results/users-$name.json" "$@"
}

compare_users() {
    make_photos
    local out="$results/out"
    mkdir -p "$out"
    for picture in photo24-4000 photo8-4000 photo4-4000 photo2-4000 photo1-8000; do
        row "png-$picture" -N \
            -n imgconv "$imgconv decode -q $photos/$picture.img $out/imgconv-$picture.png" \
            -n ffmpeg "ffmpeg -nostdin -v error -y -i $photos/$picture.img $out/ffmpeg-$picture.png"
    done
    local bytes
    bytes=$("$imgconv" decode -q "$photos/photo4-4000.img" - | wc -c)
    row pipe-photo4-4000 \
        -n imgconv "$imgconv decode -q -j 1 $photos/photo4-4000.img - | cat > /dev/null" \
        -n gemtopnm "gemtopnm $photos/photo4-4000.img | cat > /dev/null" \
        -n pipe "head -c $bytes /dev/zero | cat > /dev/null"
    if [ -d "$corpus" ]; then
        local list="$results/corpus.list"
        find "$corpus" -name '*.img' | sort > "$list"
        row "batch-corpus-$(wc -l < "$list")-files" -i \
            --prepare "rm -rf $out/batch && mkdir -p $out/batch" \
            -n imgconv "xargs -a $list $imgconv decode -q -j 3 -o $out/batch" \
            -n gemtopnm "xargs -a $list -P 3 -I F sh -c 'gemtopnm F 2>/dev/null | pnmtopng > $out/batch/\$(basename F).png 2>/dev/null'" \
            -n ffmpeg "xargs -a $list -P 3 -I F sh -c 'ffmpeg -nostdin -v quiet -y -i F $out/batch/\$(basename F).png'"
    else
        echo "== batch: skipped, no $corpus"
    fi
    for picture in photo1-8000 photo4-4000 photo8-4000 photo24-4000; do
        local peers=(-n ffmpeg "ffmpeg -nostdin -v error -i $photos/$picture.img -f null -")
        case "$picture" in
            photo1-*|photo4-*) peers+=(-n gemtopnm "gemtopnm $photos/$picture.img") ;;
        esac
        row "pnm-$picture" -N --output=null -n imgconv "$imgconv decode -q -j 1 $photos/$picture.img -" "${peers[@]}"
    done
    row start-up -N --output=null -n imgconv "$imgconv --version" -n true /bin/true
    row small-file -N --output=null -n imgconv "$imgconv decode -q samples/bullseye-1plane.img -" \
        -n gemtopnm "gemtopnm samples/bullseye-1plane.img"
    compare_plugins
    row encode-photo1-8000 -N \
        -n imgconv "$imgconv encode -q -j 1 $photos/photo1-8000.pbm $out/imgconv.img" \
        -n pbmtogem "pbmtogem $photos/photo1-8000.pbm"
    "$imgconv" encode -q "$photos/photo1-8000.pbm" "$out/imgconv.img"
    pbmtogem "$photos/photo1-8000.pbm" > "$out/pbmtogem.img"

    echo
    /usr/bin/python3 - "$results" "$out" << 'PYEOF' | tee "$results/summary-users.md"
import json, os, sys

results, out = sys.argv[1:3]
lines = ["| work | imgconv ms | fastest other | its ms | imgconv: times faster |", "|---|---:|---|---:|---:|"]
if os.path.exists(os.path.join(results, "plugins.json")):
    with open(os.path.join(results, "plugins.json")) as f:
        for name, ours, peer, theirs in json.load(f):
            lines.append("| %s | %.1f | %s | %.1f | %.2f× |" % (name, ours, peer, theirs, theirs / ours))
sizes = ["| PNG | imgconv bytes | ffmpeg bytes | imgconv's size |", "|---|---:|---:|---:|"]
for entry in sorted(os.listdir(results)):
    if not (entry.startswith("users-") and entry.endswith(".json")):
        continue
    with open(os.path.join(results, entry)) as f:
        means = {r["command"]: r["mean"] * 1000 for r in json.load(f)["results"]}
    ours = means.pop("imgconv")
    pipe = means.pop("pipe", None)
    if "true" in means:
        lines.append("| %s | %.2f | /bin/true | %.2f | imgconv takes %.2f ms more |"
                     % (entry[6:-5], ours, means["true"], ours - means["true"]))
        continue
    peer = min(means, key=means.get)
    name = entry[6:-5]
    lines.append("| %s | %.1f | %s | %.1f | %.2f× |" % (name, ours, peer, means[peer], means[peer] / ours))
    if name.startswith("png-"):
        sizes.append("| %s | %d | %d | %.1f %% |" % ((name,) + tuple(
            os.path.getsize(os.path.join(out, "%s-%s.png" % (tool, name[4:]))) for tool in ("imgconv", "ffmpeg"))
            + (100.0 * os.path.getsize(os.path.join(out, "imgconv-%s.png" % name[4:]))
               / os.path.getsize(os.path.join(out, "ffmpeg-%s.png" % name[4:])),)))
    if pipe is not None:
        lines.append("| %s: the pipe alone | %.1f | head -c N \\| cat | %.1f | imgconv takes %.2f× the pipe's time |"
                     % (entry[6:-5], ours, pipe, ours / pipe))
ours, theirs = (os.path.getsize(os.path.join(out, n)) for n in ("imgconv.img", "pbmtogem.img"))
lines += [""] + sizes + [""]
lines.append("encode photo1-8000: imgconv %d bytes, pbmtogem %d bytes (%.1f %%)" % (ours, theirs, 100.0 * ours / theirs))
print("\n".join(lines))
PYEOF
}

if [ "$only_users" -eq 0 ]; then
    compare_decoders
fi
compare_users
