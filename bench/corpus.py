"""Rebuilds the real-world corpus of PCX, BMP and JPEG files from Debian packages:

    corpus.py [--cache DIR] [--out DIR] [--update-manifest] [--jobs N]

Each package named in bench/corpus_packages.txt is fetched with
`apt-get download` into the cache folder and unpacked there with
`dpkg-deb -x` (never installed). The files that bench/corpus_manifest.txt
lists (package, version, path in the package, sha256) are copied to
OUT/FORMAT/PACKAGE/PATH, each checked against its hash.

A version that the archive no longer has is reported, and the files are
taken from the archive's current version where their hash is unchanged; a
file whose hash differs is reported and left out. Neither stops the
rebuild.

--update-manifest writes the manifest anew from the archive's current
versions: of each package, at most --per-package files of each format,
taken in turns from each layout (BMP header, bits and compression; PCX
bits and planes; JPEG components and coding), so that rare layouts are
kept; a file already taken from another package (same sha256) is not
taken again, nor one of another format under the name (an XBM called .bmp).

Needs apt-get and dpkg-deb; the standard library only.
"""

import argparse
import collections
import concurrent.futures
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGES = os.path.join(HERE, "corpus_packages.txt")
MANIFEST = os.path.join(HERE, "corpus_manifest.txt")
MARKER = ".pixscope-corpus"
FORMATS = {".pcx": "pcx", ".bmp": "bmp", ".jpg": "jpeg", ".jpeg": "jpeg"}
LARGEST_FILE = 32 << 20


def format_of(path):
    """'pcx', 'bmp' or 'jpeg' by the file name's extension, in any case; None
    for any other file."""
    return FORMATS.get(os.path.splitext(path)[1].lower())


def _bmp_layout(head):
    if len(head) < 18 or head[:2] != b"BM":
        return "bmp not-bmp"
    header = struct.unpack_from("<I", head, 14)[0]
    if header == 12 and len(head) >= 26:
        bits = struct.unpack_from("<H", head, 24)[0]
        return "bmp h12 %dbit rgb" % bits
    if header < 16 or len(head) < 34:
        return "bmp h%d" % header
    bits = struct.unpack_from("<H", head, 28)[0]
    compression = struct.unpack_from("<I", head, 30)[0] if header >= 20 else 0
    names = {0: "rgb", 1: "rle8", 2: "rle4", 3: "bitfields", 4: "jpeg", 5: "png",
             6: "alphabitfields"}
    if header == 64 and compression == 3:
        names[3] = "huffman1d"  # OS/2 2.x's meaning of 3
    if header == 64 and compression == 4:
        names[4] = "rle24"
    height = struct.unpack_from("<i", head, 22)[0]
    order = " top-down" if height < 0 else ""
    return "bmp h%d %dbit %s%s" % (header, bits, names.get(compression, "c%d" % compression), order)


def _pcx_layout(head):
    if len(head) < 66 or head[0] != 0x0A:
        return "pcx not-pcx"
    return "pcx %dx%d" % (head[3], head[65])


def _jpeg_layout(data):
    if data[:2] != b"\xff\xd8":
        return "jpeg not-jpeg"
    i = 2
    while i + 4 <= len(data):
        if data[i] != 0xFF:
            i += 1
            continue
        marker = data[i + 1]
        if marker == 0xFF:
            i += 1
            continue
        if marker in (0x01, 0xD8) or 0xD0 <= marker <= 0xD7:
            i += 2
            continue
        length = struct.unpack_from(">H", data, i + 2)[0]
        if marker in (0xC0, 0xC1, 0xC2, 0xC3, 0xC5, 0xC6, 0xC7, 0xC9, 0xCA, 0xCB, 0xCD,
                      0xCE, 0xCF) and i + 10 <= len(data):
            components = data[i + 9]
            kind = {1: "grey", 3: "colour", 4: "cmyk"}.get(components, "%dcomp" % components)
            coding = {0xC0: "", 0xC1: " extended", 0xC2: " progressive"}.get(
                marker, " sof%x" % (marker - 0xC0))
            return "jpeg %s%s" % (kind, coding)
        if marker == 0xDA:
            break
        i += 2 + length
    return "jpeg no-frame"


def layout_of(path):
    """The format and layout of a file, read from its header: e.g. 'bmp h40
    8bit rle8', 'pcx 8x1', 'jpeg grey progressive'."""
    fmt = format_of(path)
    with open(path, "rb") as f:
        data = f.read(1 << 20 if fmt == "jpeg" else 128)
    if fmt == "bmp":
        return _bmp_layout(data)
    if fmt == "pcx":
        return _pcx_layout(data)
    return _jpeg_layout(data)


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def read_packages(path):
    names = []
    with open(path) as f:
        for line in f:
            name = line.split("#", 1)[0].strip()
            if name and name not in names:
                names.append(name)
    return names


def read_manifest(path):
    """{package: (version, [(path, sha256), ...])}, in the manifest's order."""
    entries = collections.OrderedDict()
    if not os.path.exists(path):
        return entries
    with open(path) as f:
        for number, line in enumerate(f, 1):
            if not line.strip() or line.startswith("#"):
                continue
            fields = line.rstrip("\n").split("\t")
            if len(fields) != 4:
                raise SystemExit("%s:%d: not package, version, path, sha256" % (path, number))
            package, version, member, digest = fields
            entry = entries.setdefault(package, (version, []))
            if entry[0] != version:
                raise SystemExit("%s:%d: a second version of %s" % (path, number, package))
            entry[1].append((member, digest))
    return entries


def write_manifest(path, entries):
    with open(path + ".new", "w") as f:
        f.write("# The real-world corpus: written by bench/corpus.py --update-manifest.\n")
        f.write("# package\tversion\tpath in package\tsha256\n")
        for package in sorted(entries):
            version, files = entries[package]
            for member, digest in sorted(files):
                f.write("%s\t%s\t%s\t%s\n" % (package, version, member, digest))
    os.replace(path + ".new", path)


def run(args, **kwargs):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True, **kwargs)


def archive_version(package):
    """The version apt-get download would fetch now, or None."""
    done = run(["apt-cache", "show", "--no-all-versions", package])
    match = re.search(r"^Version: (\S+)", done.stdout, re.M)
    return match.group(1) if done.returncode == 0 and match else None


def cached_deb(cache, package, version):
    for name in os.listdir(cache):
        words = name[:-4].split("_") if name.endswith(".deb") else []
        if len(words) == 3 and words[0] == package and urllib.parse.unquote(words[1]) == version:
            return os.path.join(cache, name)
    return None


def fetch(cache, package, version):
    """The unpacked tree of PACKAGE at VERSION, downloaded into CACHE when it
    is not there yet; (tree, None), or (None, why) when it cannot be had."""
    tree = os.path.join(cache, "unpacked", "%s_%s" % (package, version.replace(":", "%3a")))
    if os.path.exists(os.path.join(tree, MARKER)):
        return tree, None
    deb = cached_deb(cache, package, version)
    if deb is None:
        done = run(["apt-get", "download", "%s=%s" % (package, version)], cwd=cache)
        deb = cached_deb(cache, package, version)
        if deb is None:
            lines = (done.stderr or done.stdout).strip().splitlines()
            return None, lines[-1] if lines else "apt-get download failed"
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(tree)
    done = run(["dpkg-deb", "-x", deb, tree])
    if done.returncode != 0:
        return None, "dpkg-deb -x: " + done.stderr.strip()
    open(os.path.join(tree, MARKER), "w").close()
    return tree, None


def images_in(tree):
    """Regular files of the three formats in an unpacked tree, as paths in
    the package ('/usr/share/...'), sorted."""
    found = []
    for top, dirs, files in os.walk(tree):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(top, name)
            if format_of(name) and os.path.isfile(path) and not os.path.islink(path):
                found.append("/" + os.path.relpath(path, tree))
    return found


def pick(tree, members, per_package):
    """At most PER_PACKAGE files of each format, in turns from each layout."""
    groups = collections.defaultdict(lambda: collections.defaultdict(list))
    for member in members:
        path = tree + member
        if os.path.getsize(path) > LARGEST_FILE:
            continue
        layout = layout_of(path)
        if layout.split()[1].startswith("not-"):
            continue  # another format under this name (an XBM called .bmp)
        groups[layout.split()[0]][layout].append(member)
    chosen = []
    for fmt in sorted(groups):
        queues = [collections.deque(groups[fmt][layout]) for layout in sorted(groups[fmt])]
        taken = 0
        while taken < per_package and any(queues):
            for queue in queues:
                if queue and taken < per_package:
                    chosen.append(queue.popleft())
                    taken += 1
    return chosen


def place(tree, member, out, package):
    target = os.path.join(out, format_of(member), package, member.lstrip("/"))
    os.makedirs(os.path.dirname(target), exist_ok=True)
    shutil.copyfile(tree + member, target)


def clear_out(out):
    if os.path.isdir(out) and os.listdir(out) and not os.path.exists(os.path.join(out, MARKER)):
        raise SystemExit("%s holds files that are not a corpus of ours: give another --out" % out)
    for fmt in set(FORMATS.values()):
        shutil.rmtree(os.path.join(out, fmt), ignore_errors=True)
    os.makedirs(out, exist_ok=True)
    open(os.path.join(out, MARKER), "w").close()


def update(package, cache, per_package):
    """(version, [(member, sha256)], problem) from the archive's current version."""
    version = archive_version(package)
    if version is None:
        return None, [], "%s: not in the archive" % package
    tree, why = fetch(cache, package, version)
    if tree is None:
        return version, [], "%s %s: %s" % (package, version, why)
    members = pick(tree, images_in(tree), per_package)
    return version, [(m, sha256_of(tree + m)) for m in members], None


def rebuild(package, version, files, cache):
    """(tree, version used, [(member, sha256)] that check, [problems])."""
    problems = []
    tree, why = fetch(cache, package, version)
    used = version
    if tree is None:
        now = archive_version(package)
        problems.append("%s %s is gone from the archive (%s); archive has %s" %
                        (package, version, why, now or "no version"))
        if now is None or now == version:
            return None, None, [], problems
        tree, why = fetch(cache, package, now)
        if tree is None:
            problems.append("%s %s: %s" % (package, now, why))
            return None, None, [], problems
        used = now
    good = []
    for member, digest in files:
        path = tree + member
        if not os.path.isfile(path):
            problems.append("%s %s: %s is missing" % (package, used, member))
        elif sha256_of(path) != digest:
            problems.append("%s %s: %s has a changed sha256" % (package, used, member))
        else:
            good.append((member, digest))
    if used != version:
        problems.append("%s: %d of its %d files taken from %s, their sha256 unchanged" %
                        (package, len(good), len(files), used))
    return tree, used, good, problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cache", default="/tmp/pixscope-corpus-cache",
                        help="where the .deb files are downloaded and unpacked")
    parser.add_argument("--out", default="/tmp/pixscope-corpus", help="the corpus folder")
    parser.add_argument("--update-manifest", action="store_true",
                        help="take the archive's current versions and write the manifest anew")
    parser.add_argument("--packages", default=PACKAGES, help="the list of packages")
    parser.add_argument("--manifest", default=MANIFEST)
    parser.add_argument("--per-package", type=int, default=12,
                        help="with --update-manifest: files of each format taken from a package")
    parser.add_argument("--jobs", type=int, default=4, help="packages fetched at a time")
    args = parser.parse_args()
    for tool in ("apt-get", "apt-cache", "dpkg-deb"):
        if shutil.which(tool) is None:
            raise SystemExit("%s is needed (a Debian system)" % tool)
    os.makedirs(args.cache, exist_ok=True)
    args.cache = os.path.abspath(args.cache)
    packages = read_packages(args.packages)
    problems = []

    if args.update_manifest:
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            results = list(pool.map(lambda p: update(p, args.cache, args.per_package), packages))
        entries, seen = collections.OrderedDict(), set()
        for package, (version, files, problem) in zip(packages, results):
            if problem:
                problems.append(problem)
            kept = [(m, d) for m, d in files if d not in seen]
            seen.update(d for _, d in kept)
            if kept:
                entries[package] = (version, kept)
            elif not problem:
                problems.append("%s %s: no new PCX, BMP or JPEG file" % (package, version))
        write_manifest(args.manifest, entries)
        print("wrote %s: %d files from %d packages" %
              (args.manifest, sum(len(f) for _, f in entries.values()), len(entries)))
    else:
        entries = read_manifest(args.manifest)
        if not entries:
            raise SystemExit("%s lists no file: run with --update-manifest" % args.manifest)
        for package in packages:
            if package not in entries:
                problems.append("%s is listed but not in the manifest (--update-manifest)" %
                                package)

    clear_out(args.out)
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        done = list(pool.map(lambda item: rebuild(item[0], item[1][0], item[1][1], args.cache),
                             entries.items()))
    counts = collections.Counter()
    for package, (tree, used, good, trouble) in zip(entries, done):
        problems.extend(trouble)
        for member, _ in good:
            place(tree, member, args.out, package)
            counts[format_of(member)] += 1
    for problem in problems:
        print("note: " + problem)
    print("corpus in %s: %s (%d files)" % (
        args.out, ", ".join("%s %d" % (f, counts[f]) for f in ("bmp", "pcx", "jpeg")),
        sum(counts.values())))
    return 0 if counts else 1


if __name__ == "__main__":
    sys.exit(main())
