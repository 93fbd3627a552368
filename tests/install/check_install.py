#!/usr/bin/env python3
"""Checks of what `cmake --install` and the Debian package put on a machine.

    check_install.py layout  BUILD_DIR SOURCE_DIR STAGE_DIR
    check_install.py desktop STAGE_DIR
    check_install.py manual  STAGE_DIR
    check_install.py icons   STAGE_DIR
    check_install.py package BUILD_DIR WORK_DIR

`layout` installs the build into STAGE_DIR (as DESTDIR, prefix /usr) and
checks that every file is where a Linux desktop looks for it and that nothing
else is installed; the next three check the staged files with the desktop's
own validators; `package` builds the .deb and checks its contents and its
computed dependencies.
"""
import contextlib
import gzip
import os
import re
import shutil
import struct
import subprocess
import sys
import zlib

PREFIX = "/usr"
ICON_SIZES = (16, 32, 48, 64, 128)

# Every installed file, relative to the prefix: exactly these, nothing more.
INSTALLED_FILES = sorted(
    [
        "bin/pixscope",
        "bin/pixscope-convert",
        "share/applications/pixscope.desktop",
        "share/doc/pixscope/PIXSCOPE.TXT",
        "share/man/man1/pixscope.1.gz",
        "share/man/man1/pixscope-convert.1.gz",
    ]
    + ["share/icons/hicolor/%dx%d/apps/pixscope.png" % (s, s) for s in ICON_SIZES]
)

MAN_SECTIONS = ("NAME", "SYNOPSIS", "DESCRIPTION", "KEYS", "FORMATS", "SUPPORTED SIZES",
                "FILES", "EXIT STATUS", "DIAGNOSTICS")
MAN_KEYS = ("G", "R", "J", "B", "P", "D", "C", "F1", "ESC")
MAN_EXIT_STATUSES = ("0", "255", "1")
MAN_WIDTHS = ("320", "640", "800", "1024")

# The run-time packages that the binary's libraries come from.
PACKAGE_DEPENDS_AT_LEAST = ("liballegro4.4", "libjpeg62-turbo")


class CheckFailed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise CheckFailed(message)


def run(args, **kwargs):
    """Runs a tool and returns its completed process; a missing tool fails the check."""
    if shutil.which(args[0]) is None:
        raise CheckFailed("%s is not installed (bash tools/dev.sh test installs it)" % args[0])
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


def staged(stage, relative):
    return os.path.join(stage, PREFIX.lstrip("/"), relative)


def files_under(top):
    found = []
    for dirpath, _, filenames in os.walk(top):
        for name in filenames:
            found.append(os.path.relpath(os.path.join(dirpath, name), top))
    return sorted(found)


@contextlib.contextmanager
def manifest_kept(build):
    """Leaves the build's install_manifest.txt as it was: it lists what a real
    `cmake --install` put in place, and is what uninstalling removes."""
    path = os.path.join(build, "install_manifest.txt")
    saved = None
    if os.path.exists(path):
        with open(path, "rb") as f:
            saved = f.read()
    try:
        yield
    finally:
        if saved is None:
            with contextlib.suppress(FileNotFoundError):
                os.remove(path)
        else:
            with open(path, "wb") as f:
                f.write(saved)


def check_layout(build, source, stage):
    shutil.rmtree(stage, ignore_errors=True)
    env = dict(os.environ, DESTDIR=stage)
    with manifest_kept(build):
        done = run(["cmake", "--install", build, "--prefix", PREFIX], env=env)
    check(done.returncode == 0, "cmake --install failed:\n" + done.stdout + done.stderr)

    everything = files_under(stage)
    outside = [f for f in everything if not f.startswith(PREFIX.lstrip("/") + "/")]
    check(not outside, "installed outside the prefix: %s" % outside)
    got = files_under(os.path.join(stage, PREFIX.lstrip("/")))
    check(got == INSTALLED_FILES,
          "installed files differ:\n  missing: %s\n  unexpected: %s"
          % (sorted(set(INSTALLED_FILES) - set(got)), sorted(set(got) - set(INSTALLED_FILES))))

    for program in (f for f in INSTALLED_FILES if f.startswith("bin/")):
        binary = staged(stage, program)
        check(os.access(binary, os.X_OK), "%s is not executable" % program)
        with open(binary, "rb") as f:
            check(f.read(4) == b"\x7fELF", "%s is not a program" % program)
    for relative in (f for f in INSTALLED_FILES if not f.startswith("bin/")):
        mode = os.stat(staged(stage, relative)).st_mode & 0o777
        check(mode == 0o644, "%s has mode %o, not 644" % (relative, mode))

    with open(os.path.join(source, "PIXSCOPE.TXT"), "rb") as f:
        readme = f.read()
    with open(staged(stage, "share/doc/pixscope/PIXSCOPE.TXT"), "rb") as f:
        check(f.read() == readme, "the installed PIXSCOPE.TXT is not the repository's")


def desktop_entry(path):
    """The keys of the [Desktop Entry] group."""
    entry, group = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("["):
                group = line
            elif group == "[Desktop Entry]" and "=" in line and not line.startswith("#"):
                key, value = line.split("=", 1)
                entry[key.strip()] = value.strip()
    return entry


def check_desktop(stage):
    path = staged(stage, "share/applications/pixscope.desktop")
    done = run(["desktop-file-validate", path])
    check(done.returncode == 0 and not (done.stdout + done.stderr).strip(),
          "desktop-file-validate: " + done.stdout + done.stderr)

    entry = desktop_entry(path)
    check(entry.get("Type") == "Application", "Type is not Application")
    check(entry.get("Terminal") == "false", "Terminal is not false")
    categories = entry.get("Categories", "").split(";")
    check("Graphics" in categories and "Viewer" in categories,
          "Categories lacks Graphics or Viewer: %s" % entry.get("Categories"))
    # The program reads no arguments, so Exec passes none: no field codes.
    exec_line = entry.get("Exec", "")
    check("%" not in exec_line, "Exec has a field code: %s" % exec_line)
    check(os.path.isfile(staged(stage, "bin/" + exec_line.split()[0])),
          "Exec names no installed program: %s" % exec_line)
    icon = entry.get("Icon", "")
    for size in ICON_SIZES:
        check(os.path.isfile(staged(stage, "share/icons/hicolor/%dx%d/apps/%s.png"
                                    % (size, size, icon))),
              "Icon %r has no %dx%d image in the hicolor theme" % (icon, size, size))


def section_text(rendered, name):
    """The lines of one section of a page rendered by man."""
    match = re.search(r"^%s\n(.*?)(?=^\S|\Z)" % re.escape(name), rendered, re.S | re.M)
    check(match is not None, "the manual page has no %s section" % name)
    return match.group(1)


def paragraph_tags(rendered, name):
    """The tags of a section's tagged paragraphs (the words at the section's indent)."""
    return re.findall(r"^ {7}(\S+)", section_text(rendered, name), re.M)


def check_manual(stage):
    page = staged(stage, "share/man/man1/pixscope.1.gz")
    with gzip.open(page, "rt", encoding="utf-8") as f:
        source = f.read()
    check("@" not in source, "the manual page has an unfilled @VARIABLE@")

    done = run(["groff", "-ww", "-z", "-man"], input=source)
    check(done.returncode == 0 and not done.stderr, "groff warns:\n" + done.stderr)

    env = dict(os.environ, MANWIDTH="80", MANPAGER="cat", PAGER="cat", LC_ALL="C.UTF-8")
    done = run(["man", "--warnings=w", "-l", page], env=env)
    check(done.returncode == 0 and not done.stderr, "man -l warns:\n" + done.stderr)
    rendered = done.stdout

    done = run(["lexgrog", page])
    check(done.returncode == 0 and '"pixscope - ' in done.stdout,
          "lexgrog finds no whatis line: " + done.stdout + done.stderr)

    for name in MAN_SECTIONS:
        section_text(rendered, name)
    synopsis = section_text(rendered, "SYNOPSIS").split()
    check(synopsis == ["pixscope"], "the synopsis is not the bare command: %s" % synopsis)
    keys = paragraph_tags(rendered, "KEYS")
    check(all(k in keys for k in MAN_KEYS), "KEYS lacks some of %s: %s" % (MAN_KEYS, keys))
    statuses = paragraph_tags(rendered, "EXIT STATUS")
    check(sorted(statuses) == sorted(MAN_EXIT_STATUSES),
          "EXIT STATUS describes %s, not %s" % (statuses, MAN_EXIT_STATUSES))
    widths = paragraph_tags(rendered, "SUPPORTED SIZES")
    check(all(w in widths for w in MAN_WIDTHS), "SUPPORTED SIZES lacks a width: %s" % widths)


def png_chunks(data):
    """The (type, body) chunks of a PNG file, each CRC checked."""
    check(data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG signature")
    chunks, pos = [], 8
    while pos < len(data):
        check(pos + 8 <= len(data), "a chunk header is cut short")
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        check(len(body) == length and pos + 12 + length <= len(data), "a chunk is cut short")
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        check(crc == zlib.crc32(kind + body), "bad CRC in the %s chunk" % kind)
        chunks.append((kind, body))
        pos += 12 + length
    return chunks


def check_icon(path, size):
    with open(path, "rb") as f:
        chunks = png_chunks(f.read())
    kinds = [kind for kind, _ in chunks]
    check(kinds[0] == b"IHDR" and kinds[-1] == b"IEND", "chunks out of order: %s" % kinds)
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[0][1])
    check((width, height) == (size, size), "%s is %dx%d" % (path, width, height))
    check((depth, colour, interlace) == (8, 6, 0), "%s is not 8-bit RGBA" % path)
    raw = zlib.decompress(b"".join(body for kind, body in chunks if kind == b"IDAT"))
    stride = 1 + 4 * size
    check(len(raw) == stride * size, "%s holds the wrong number of pixel bytes" % path)
    check(all(raw[y * stride] == 0 for y in range(size)), "%s uses a row filter" % path)

    def pixel(x, y):
        at = y * stride + 1 + 4 * x
        return tuple(raw[at:at + 4])

    # A tile with a lens over it: clear corners, an opaque and colourful middle.
    check(pixel(0, 0)[3] == 0 and pixel(size - 1, 0)[3] == 0, "%s has no clear corners" % path)
    middle = [pixel(x, y) for y in range(size // 4, 3 * size // 4)
              for x in range(size // 4, 3 * size // 4)]
    check(all(p[3] == 255 for p in middle), "%s is not opaque in the middle" % path)
    check(len(set(p[:3] for p in middle)) >= 4, "%s has hardly any colours" % path)


def check_icons(stage):
    for size in ICON_SIZES:
        check_icon(staged(stage, "share/icons/hicolor/%dx%d/apps/pixscope.png" % (size, size)),
                   size)


def owning_packages(binary):
    """The Debian packages of the shared libraries that a program needs."""
    done = run(["ldd", binary])
    check(done.returncode == 0, "ldd failed: " + done.stderr)
    needed = run(["objdump", "-p", binary]).stdout
    sonames = re.findall(r"^\s+NEEDED\s+(\S+)", needed, re.M)
    check(sonames, "objdump lists no NEEDED libraries")
    paths = dict(re.findall(r"^\s+(\S+) => (\S+)", done.stdout, re.M))
    owners = set()
    for soname in sonames:
        check(soname in paths, "ldd cannot find %s" % soname)
        found = run(["dpkg", "-S", os.path.realpath(paths[soname])])
        if found.returncode != 0:  # dpkg records the path without the /usr merge
            found = run(["dpkg", "-S", paths[soname]])
        check(found.returncode == 0, "no package owns %s" % paths[soname])
        owners.add(found.stdout.split(":")[0])
    return owners


def check_package(build, work):
    shutil.rmtree(work, ignore_errors=True)
    with manifest_kept(build):
        done = run(["cpack", "-G", "DEB", "-B", work, "--config",
                    os.path.join(build, "CPackConfig.cmake")], cwd=build)
    check(done.returncode == 0, "cpack failed:\n" + done.stdout + done.stderr)
    debs = [f for f in os.listdir(work) if f.endswith(".deb")]
    check(len(debs) == 1, "cpack made %s" % debs)
    deb = os.path.join(work, debs[0])

    fields = {}
    for name in ("Package", "Section", "Maintainer", "Description", "Depends"):
        fields[name] = run(["dpkg-deb", "-f", deb, name]).stdout.strip()
    check(fields["Package"] == "pixscope", "Package: %s" % fields["Package"])
    check(fields["Section"] == "graphics", "Section: %s" % fields["Section"])
    check(re.match(r".+ <[^@>]+@[^>]+>$", fields["Maintainer"]), "Maintainer: %s"
          % fields["Maintainer"])
    check(len(fields["Description"].splitlines()) > 1, "the description has no long text")

    check(fields["Depends"], "the package has no Depends field")
    depends = set(alternative.split()[0] for item in fields["Depends"].split(",")
                  for alternative in item.split("|") if alternative.strip())
    unpacked = os.path.join(work, "unpacked")
    done = run(["dpkg-deb", "-x", deb, unpacked])
    check(done.returncode == 0, "dpkg-deb -x failed: " + done.stderr)
    owners = owning_packages(os.path.join(unpacked, "usr/bin/pixscope"))
    check(owners <= depends, "Depends %r lacks %s" % (fields["Depends"], owners - depends))
    for name in PACKAGE_DEPENDS_AT_LEAST:
        check(name in depends, "Depends %r lacks %s" % (fields["Depends"], name))
    check(files_under(os.path.join(unpacked, "usr")) == INSTALLED_FILES,
          "the package holds %s" % files_under(unpacked))

    listing = run(["dpkg-deb", "-c", deb]).stdout
    for line in listing.splitlines():
        check(line.split()[1] == "root/root", "not owned by root: %s" % line)
    print("Depends: " + fields["Depends"])


COMMANDS = {
    "layout": (check_layout, 3),
    "desktop": (check_desktop, 1),
    "manual": (check_manual, 1),
    "icons": (check_icons, 1),
    "package": (check_package, 2),
}


def main(argv):
    if len(argv) < 2 or argv[1] not in COMMANDS or len(argv) - 2 != COMMANDS[argv[1]][1]:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        COMMANDS[argv[1]][0](*argv[2:])
    except CheckFailed as failure:
        print("FAILED: %s" % failure, file=sys.stderr)
        return 1
    print("%s: all checks passed" % argv[1])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
