"""pixscope-convert against netpbm, ImageMagick and gdk-pixbuf on the real-world corpus:

    corpus_compare.py --convert PIXSCOPE_CONVERT [--corpus DIR] [--save FILE] [--before FILE]
    corpus_compare.py --before OLD --after NEW

Every PCX, BMP and JPEG file under the corpus folder (made by bench/corpus.py)
is converted with `pixscope-convert FILE OUT.png`, and OUT.png read back with
pngtopam. The same file is decoded by
- netpbm: bmptopnm, pcxtoppm or `djpeg -pnm`, then `pamdepth 255`;
- ImageMagick: `convert FILE[0] -depth 8 ppm:-` (or `magick`);
- gdk-pixbuf: Pixbuf.new_from_file in Debian's python3 with python3-gi (it
  has no PCX loader: PCX files are 'n/a' there).
The pictures are compared pixel for pixel on their red, green and blue (an
alpha channel is left out: PPM has none). A file is 'same', 'low2' (every
component within 3 of the peer's: what a 6-bit palette widened to 8 bits
loses), 'size' (other width or height) or 'differ' (with the number of
components that differ and the largest difference); or refused by us, by the
peer, or by both. The table counts these
by format and layout (BMP: header size, bits, compression; PCX: bits x planes;
JPEG: grey, colour or CMYK, and its coding).

Each tool call has --timeout seconds and --memory MiB of address space
(ulimit -v in its shell). --save FILE writes the results of each file;
--before OLD lists the files that newly differ or are newly refused since
OLD (of this run, or of --after NEW without running anything: then the exit
status is 1 when there is any).

It installs what it runs (netpbm, libjpeg-turbo-progs, imagemagick,
python3-gi, gir1.2-gdkpixbuf-2.0) with apt-get when it is missing and it runs
as root. A benchmark, run by hand; never a test.
"""

import argparse
import collections
import concurrent.futures
import hashlib
import operator
import os
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corpus  # noqa: E402  (beside this file)

PEERS = ("netpbm", "imagemagick", "gdk-pixbuf")
NETPBM = {"bmp": ["bmptopnm"], "pcx": ["pcxtoppm"], "jpeg": ["djpeg", "-pnm"]}
TOOLS = {"bmptopnm": "netpbm", "pcxtoppm": "netpbm", "pamdepth": "netpbm", "pngtopam": "netpbm",
         "djpeg": "libjpeg-turbo-progs"}
GI_PACKAGES = ["python3-gi", "gir1.2-gdkpixbuf-2.0"]
DECODED = ("ok", "damaged")
LOW2 = bytes(i & 0xFC for i in range(256))
# Ranks of a comparison, to tell a worse one from a better one.
RANK = {"same": 0, "low2": 1, "size": 2, "differ": 2}

GDK_READER = r"""
import sys
import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
if sys.argv[1] == "--formats":
    print(" ".join(f.get_name() for f in GdkPixbuf.Pixbuf.get_formats()))
    sys.exit(0)
try:
    p = GdkPixbuf.Pixbuf.new_from_file(sys.argv[1])
except Exception as e:
    sys.stderr.write("%s\n" % e)
    sys.exit(1)
w, h, n, stride = p.get_width(), p.get_height(), p.get_n_channels(), p.get_rowstride()
data = p.read_pixel_bytes().get_data()
head = "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL 255\nENDHDR\n" % (w, h, n)
sys.stdout.buffer.write(head.encode() + b"".join(
    data[y * stride:y * stride + w * n] for y in range(h)))
"""


class Limits:
    def __init__(self, timeout, memory_mib):
        self.timeout = timeout
        self.memory_kib = memory_mib * 1024


def call(args, limits, stdin=None):
    """(exit status or 'timeout', stdout bytes, stderr text) of ARGS run under
    the limits: its own process group, killed whole at the timeout."""
    shell = ["sh", "-c", 'ulimit -v %d; ulimit -t %d; exec "$@"' %
             (limits.memory_kib, int(limits.timeout) + 1), "sh"] + list(args)
    process = subprocess.Popen(shell, stdin=subprocess.PIPE if stdin is not None else
                               subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, start_new_session=True)
    try:
        out, err = process.communicate(stdin, timeout=limits.timeout)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate()
        return "timeout", b"", ""
    return process.returncode, out, err.decode("utf-8", "replace")


def read_netpbm(data):
    """(width, height, RGB bytes) of a raw PBM, PGM, PPM or PAM; None if it is
    none of them or is cut short."""
    if len(data) < 3 or data[:1] != b"P" or data[1:2] not in b"4567":
        return None
    kind = data[1:2]
    if kind == b"7":
        end = data.find(b"ENDHDR\n")
        if end < 0:
            return None
        fields = {}
        for line in data[:end].decode("ascii", "replace").splitlines()[1:]:
            words = line.split()
            if len(words) >= 2:
                fields[words[0]] = words[1]
        try:
            width, height = int(fields["WIDTH"]), int(fields["HEIGHT"])
            depth, maxval = int(fields["DEPTH"]), int(fields["MAXVAL"])
        except (KeyError, ValueError):
            return None
        body = data[end + 7:]
    else:
        tokens, i = [], 2
        wanted = 2 if kind == b"4" else 3
        while len(tokens) < wanted and i < len(data):
            while i < len(data) and (data[i:i + 1].isspace() or data[i:i + 1] == b"#"):
                if data[i:i + 1] == b"#":
                    i = data.find(b"\n", i)
                    i = len(data) if i < 0 else i
                else:
                    i += 1
            start = i
            while i < len(data) and data[i:i + 1].isdigit():
                i += 1
            if start == i:
                return None
            tokens.append(int(data[start:i]))
        body = data[i + 1:]
        width, height = tokens[0], tokens[1]
        maxval = 1 if kind == b"4" else tokens[2]
        depth = 3 if kind == b"6" else 1
    if kind == b"4":
        row = (width + 7) // 8
        if len(body) < row * height:
            return None
        grey = bytearray(width * height)
        for y in range(height):
            bits = int.from_bytes(body[y * row:(y + 1) * row], "big")
            line = bin(bits)[2:].zfill(row * 8)[:width]
            grey[y * width:(y + 1) * width] = line.replace("0", "\xff").replace(
                "1", "\x00").encode("latin-1")
        depth, samples = 1, bytes(grey)
    else:
        size = 2 if maxval > 255 else 1
        count = width * height * depth
        if len(body) < count * size or maxval < 1:
            return None
        if size == 2:
            wide = body[:count * 2]
            samples = bytes((wide[j] << 8 | wide[j + 1]) * 255 // maxval
                            for j in range(0, count * 2, 2))
        elif maxval != 255:
            samples = body[:count].translate(bytes(min(255, (v * 255 + maxval // 2) // maxval)
                                                   for v in range(256)))
        else:
            samples = body[:count]
    return width, height, to_rgb(samples, depth, width * height)


def to_rgb(samples, depth, pixels):
    if depth == 3:
        return bytes(samples)
    out = bytearray(pixels * 3)
    colour = depth >= 3
    for c in range(3):
        out[c::3] = samples[(c if colour else 0)::depth]
    return bytes(out)


def decode_ours(convert, path, limits, work):
    """(status, picture or None): status 'ok', 'damaged' (written, exit 3),
    'refused', 'timeout' or 'bad-png'."""
    out = os.path.join(work, "ours.png")
    status, _, _ = call([convert, path, out], limits)
    if status == "timeout":
        return "timeout", None
    if status not in (0, 3) or not os.path.exists(out):
        return "refused", None
    status_name = "ok" if status == 0 else "damaged"
    done, data, _ = call(["pngtopam", out], limits)
    picture = read_netpbm(data) if done == 0 else None
    return (status_name, picture) if picture else ("bad-png", None)


def decode_netpbm(fmt, path, limits):
    status, data, _ = call(NETPBM[fmt] + [path], limits)
    if status == "timeout":
        return "timeout", None
    # djpeg's 2 is a warning (damaged data) with the picture written whole.
    if status == 2 and fmt == "jpeg" and data:
        state = "damaged"
    elif status != 0:
        return "refused", None
    else:
        state = "ok"
    done, data, _ = call(["pamdepth", "255"], limits, stdin=data)
    picture = read_netpbm(data) if done == 0 else None
    return (state, picture) if picture else ("refused", None)


def decode_magick(magick, path, limits):
    status, data, _ = call(magick + [path + "[0]", "-depth", "8", "ppm:-"], limits)
    if status == "timeout":
        return "timeout", None
    picture = read_netpbm(data) if status == 0 else None
    return ("ok", picture) if picture else ("refused", None)


def decode_gdk(gi_python, formats, fmt, path, limits):
    if gi_python is None or fmt not in formats:
        return "n/a", None
    status, data, _ = call([gi_python, "-c", GDK_READER, path], limits)
    if status == "timeout":
        return "timeout", None
    picture = read_netpbm(data) if status == 0 else None
    return ("ok", picture) if picture else ("refused", None)


def compare(ours, theirs):
    if ours[:2] != theirs[:2]:
        return "size"
    a, b = ours[2], theirs[2]
    if a == b:
        return "same"
    if a.translate(LOW2) != b.translate(LOW2):
        # A 6-bit value widened in two ways can differ above the low two
        # bits too (215 against 216): the largest difference decides.
        largest = max(map(abs, map(operator.sub, a, b)))
        if largest > 3:
            diff = (int.from_bytes(a, "big") ^ int.from_bytes(b, "big")).to_bytes(len(a), "big")
            return "differ:%d:%d" % (len(a) - diff.count(0), largest)
    return "low2"


def verdict(ours_status, ours, peer_status, theirs):
    if peer_status == "n/a":
        return "n/a"
    we, they = ours_status in DECODED, peer_status in DECODED
    if not we and not they:
        return "both-refuse"
    if not we:
        return "we-refuse"
    if not they:
        return "peer-refuses"
    return compare(ours, theirs)


def digest(picture):
    if picture is None:
        return "-"
    width, height, rgb = picture
    return hashlib.sha256(b"%dx%d:" % (width, height) + rgb).hexdigest()[:16]


def examine(rel, args, tools, limits):
    path = os.path.join(args.corpus, rel)
    fmt = corpus.format_of(path)
    layout = corpus.layout_of(path)
    with tempfile.TemporaryDirectory(prefix="corpus-compare-") as work:
        ours_status, ours = decode_ours(args.convert, path, limits, work)
    peers = {
        "netpbm": decode_netpbm(fmt, path, limits),
        "imagemagick": decode_magick(tools["magick"], path, limits),
        "gdk-pixbuf": decode_gdk(tools["gi_python"], tools["gdk_formats"], fmt, path, limits),
    }
    row = {"path": rel, "layout": layout, "ours": ours_status, "digest": digest(ours)}
    for peer in PEERS:
        row[peer] = verdict(ours_status, ours, *peers[peer])
    return row


def install(packages):
    if not packages:
        return
    if os.geteuid() != 0:
        raise SystemExit("needs: %s (apt-get install them, or run as root)" % " ".join(packages))
    subprocess.run(["apt-get", "install", "-y", "--no-install-recommends"] + sorted(packages),
                   check=True, env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))


def find_tools(args, limits):
    missing = {TOOLS[t] for t in TOOLS if shutil.which(t) is None}
    if args.magick is None and not (shutil.which("magick") or os.path.exists("/usr/bin/convert")):
        missing.add("imagemagick")
    gi_python = args.gi_python
    if os.path.exists(gi_python):
        status, _, _ = call([gi_python, "-c", "import gi; gi.require_version('GdkPixbuf', '2.0')"],
                            limits)
        if status != 0:
            missing.update(GI_PACKAGES)
    install(missing)
    if args.magick:
        magick = [args.magick]
    elif shutil.which("magick"):
        magick = [shutil.which("magick")]
    else:
        # /usr/bin's, by name: another convert may come first in PATH.
        magick = ["/usr/bin/convert"]
    formats = set()
    if os.path.exists(gi_python):
        status, out, _ = call([gi_python, "-c", GDK_READER, "--formats"], limits)
        if status == 0:
            formats = set(out.decode().split())
    if not formats:
        print("note: gdk-pixbuf cannot be run through %s: its column is n/a" % gi_python)
        gi_python = None
    return {"magick": magick, "gi_python": gi_python, "gdk_formats": formats}


def corpus_files(root):
    found = []
    for top, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            if corpus.format_of(name):
                found.append(os.path.relpath(os.path.join(top, name), root))
    return found


COLUMNS = ("path", "layout", "ours") + PEERS + ("digest",)


def save(path, rows):
    with open(path, "w") as f:
        f.write("# bench/corpus_compare.py results\n# " + "\t".join(COLUMNS) + "\n")
        for row in rows:
            f.write("\t".join(row[c] for c in COLUMNS) + "\n")


def load(path):
    rows = collections.OrderedDict()
    with open(path) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            fields = line.rstrip("\n").split("\t")
            if len(fields) == len(COLUMNS):
                row = dict(zip(COLUMNS, fields))
                rows[row["path"]] = row
    return rows


def kind(result):
    return result.split(":")[0]


def table(rows):
    """The counts by format and layout, one block for each peer."""
    layouts = sorted({r["layout"] for r in rows}, key=lambda l: (l.split()[0], l))
    by_layout = collections.defaultdict(list)
    for r in rows:
        by_layout[r["layout"]].append(r)
    width = max(len(l) for l in layouts + ["layout"])
    lines = ["ours: %d files; %s" % (len(rows), ", ".join(
        "%s %d" % (k, v) for k, v in sorted(collections.Counter(r["ours"] for r in rows).items())))]
    heads = ("files", "same", "low2", "differ", "size", "we-refuse", "peer-refuses", "both-refuse")

    def row(counts):
        return " ".join("%*d" % (len(h), counts[h]) for h in heads)
    for peer in PEERS:
        lines.append("")
        lines.append("against %s" % peer)
        lines.append("%-*s %s" % (width, "layout", " ".join(heads)))
        totals = collections.Counter()
        for layout in layouts:
            counts = collections.Counter(kind(r[peer]) for r in by_layout[layout])
            counts["files"] = len(by_layout[layout])
            if counts["n/a"] == counts["files"]:
                continue
            totals.update(counts)
            lines.append("%-*s %s" % (width, layout, row(counts)))
        lines.append("%-*s %s" % (width, "all", row(totals)))
    return "\n".join(lines)


def changes(before, after, listing):
    """The files that newly differ or are newly refused since BEFORE, and a
    count (a list with LISTING) of those that newly agree or are newly read."""
    worse, better, changed = [], [], 0
    for path, now in after.items():
        old = before.get(path)
        if old is None:
            continue
        if old["ours"] in DECODED and now["ours"] not in DECODED:
            worse.append("%s: newly refused (%s, was %s)" % (path, now["ours"], old["ours"]))
            continue
        if old["ours"] not in DECODED and now["ours"] in DECODED:
            better.append("%s: newly read (%s)" % (path, now["ours"]))
        for peer in PEERS:
            a, b = kind(old[peer]), kind(now[peer])
            if a in RANK and b in RANK and RANK[b] > RANK[a]:
                worse.append("%s: newly %s from %s (was %s)" % (path, now[peer], peer, old[peer]))
            elif a in RANK and b in RANK and RANK[b] < RANK[a]:
                better.append("%s: now %s with %s (was %s)" % (path, now[peer], peer, old[peer]))
        if old["digest"] != now["digest"] and old["ours"] in DECODED and now["ours"] in DECODED:
            changed += 1
    gone = [p for p in before if p not in after]
    lines = ["since the earlier results: %d newly differ or are refused, %d newly agree or are "
             "read, %d of our pictures changed; %d files new, %d gone" % (
                 len(worse), len(better), changed, len([p for p in after if p not in before]),
                 len(gone))]
    lines += worse
    if listing:
        lines += better
    return "\n".join(lines), worse


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--convert", help="the pixscope-convert program")
    parser.add_argument("--corpus", default="/tmp/pixscope-corpus")
    parser.add_argument("--magick", help="ImageMagick's program (default: magick, or "
                        "/usr/bin/convert)")
    parser.add_argument("--gi-python", default="/usr/bin/python3",
                        help="a python3 with python3-gi, for gdk-pixbuf")
    parser.add_argument("--timeout", type=float, default=30, help="seconds for each tool call")
    parser.add_argument("--memory", type=int, default=2048, help="MiB of address space a call")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--save", help="write each file's results here")
    parser.add_argument("--before", help="earlier results to compare with")
    parser.add_argument("--after", help="with --before: compare two saved results, run nothing")
    parser.add_argument("--list", action="store_true",
                        help="list the files we refuse or that differ, and with --before the "
                        "files that newly agree")
    args = parser.parse_args()

    if args.after:
        if not args.before:
            parser.error("--after needs --before")
        text, worse = changes(load(args.before), load(args.after), args.list)
        print(text)
        return 1 if worse else 0
    if not args.convert:
        parser.error("--convert is needed")
    args.convert = os.path.abspath(args.convert)
    limits = Limits(args.timeout, args.memory)
    tools = find_tools(args, limits)
    files = corpus_files(args.corpus)
    if not files:
        raise SystemExit("no PCX, BMP or JPEG file in %s: run bench/corpus.py" % args.corpus)
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        rows = list(pool.map(lambda rel: examine(rel, args, tools, limits), files))
    print(table(rows))
    if args.list:
        print("")
        for r in rows:
            odd = [p + "=" + r[p] for p in PEERS if kind(r[p]) not in ("same", "n/a")]
            if odd or r["ours"] != "ok":
                print("%s [%s] ours=%s %s" % (r["path"], r["layout"], r["ours"], " ".join(odd)))
    if args.save:
        save(args.save, rows)
        print("\nresults of each file in %s" % args.save)
    if args.before:
        text, _ = changes(load(args.before), {r["path"]: r for r in rows}, args.list)
        print("\n" + text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
