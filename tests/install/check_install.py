#!/usr/bin/env python3
"""Checks of what `cmake --install` and the Debian package put on a machine.

    check_install.py layout  BUILD_DIR SOURCE_DIR STAGE_DIR
    check_install.py desktop STAGE_DIR
    check_install.py manual  STAGE_DIR
    check_install.py icons   STAGE_DIR
    check_install.py mime    STAGE_DIR
    check_install.py thumbnailer STAGE_DIR
    check_install.py tumbler STAGE_DIR
    check_install.py package BUILD_DIR WORK_DIR

`layout` installs the build into STAGE_DIR (as DESTDIR, prefix /usr) and
checks that every file is where a Linux desktop looks for it and that nothing
else is installed; the next ones check the staged files with the desktop's
own tools (validators, the shared MIME database and gio, the thumbnailer's
command line run as a file manager runs it, and tumbler, Thunar's thumbnail
service, finding the entry and making a thumbnail with it); `package` builds the .deb and
checks its contents, its computed dependencies and lintian's verdict.
"""
import contextlib
import gzip
import hashlib
import os
import re
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

# The end-to-end tests' X session: tumbler runs in one of the test's own.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import xsession  # noqa: E402

PREFIX = "/usr"
ICON_SIZES = (16, 32, 48, 64, 128)

# Every installed file, relative to the prefix: exactly these, nothing more.
INSTALLED_FILES = sorted(
    [
        "bin/pixscope",
        "bin/pixscope-convert",
        "bin/pixscope-open",
        "share/applications/pixscope.desktop",
        "share/applications/pixscope-open.desktop",
        "share/doc/pixscope/PIXSCOPE.TXT",
        "share/doc/pixscope/changelog.gz",
        "share/doc/pixscope/copyright",
        "share/man/man1/pixscope.1.gz",
        "share/man/man1/pixscope-convert.1.gz",
        "share/man/man1/pixscope-open.1.gz",
        "share/mime/packages/pixscope.xml",
        "share/thumbnailers/pixscope.thumbnailer",
    ]
    + ["share/icons/hicolor/%dx%d/apps/pixscope.png" % (s, s) for s in ICON_SIZES]
)
PROGRAMS = [f for f in INSTALLED_FILES if f.startswith("bin/")]

WM_CLASS = "Pixscope"
# The types the open entry takes: RAW screenshots, PCX (and its alias), BMP, JPEG.
OPEN_MIME_TYPES = ("image/x-mhwanh", "image/vnd.zbrush.pcx", "image/x-pcx", "image/bmp",
                   "image/jpeg")
THUMBNAIL_MIME_TYPES = ("image/x-mhwanh", "image/vnd.zbrush.pcx", "image/x-pcx")
RAW_TYPE = "image/x-mhwanh"
THUMBNAIL_SIZES = (128, 256)

# Every tag lintian --pedantic may still give the package, and why it stays.
# Any other tag fails the check.
LINTIAN_EXPLAINED = {
}

MAN_SECTIONS = ("NAME", "SYNOPSIS", "DESCRIPTION", "KEYS", "FORMATS", "SUPPORTED SIZES",
                "FILES", "EXIT STATUS", "DIAGNOSTICS")
MAN_KEYS = ("G", "R", "J", "B", "P", "D", "C", "F1", "ESC")
MAN_EXIT_STATUSES = ("0", "255", "1", "128+n")
MAN_WIDTHS = ("320", "640", "800", "1024")
OPEN_MAN_SECTIONS = ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "DIAGNOSTICS",
                     "SEE ALSO")
OPEN_EXIT_STATUSES = ("0", "1", "2")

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

    for program in PROGRAMS:
        binary = staged(stage, program)
        check(os.access(binary, os.X_OK), "%s is not executable" % program)
        with open(binary, "rb") as f:
            check(f.read(4) == b"\x7fELF", "%s is not a program" % program)
    for relative in (f for f in INSTALLED_FILES if f not in PROGRAMS):
        mode = os.stat(staged(stage, relative)).st_mode & 0o777
        check(mode == 0o644, "%s has mode %o, not 644" % (relative, mode))

    with open(os.path.join(source, "PIXSCOPE.TXT"), "rb") as f:
        readme = f.read()
    with open(staged(stage, "share/doc/pixscope/PIXSCOPE.TXT"), "rb") as f:
        check(f.read() == readme, "the installed PIXSCOPE.TXT is not the repository's")


def key_file_group(path, group_name):
    """The keys of one group ("[Desktop Entry]", "[Thumbnailer Entry]") of a
    desktop key file."""
    entry, group = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line.startswith("["):
                group = line
            elif group == group_name and "=" in line and not line.startswith("#"):
                key, value = line.split("=", 1)
                entry[key.strip()] = value.strip()
    return entry


def validated_entry(stage, name):
    path = staged(stage, "share/applications/" + name)
    done = run(["desktop-file-validate", path])
    check(done.returncode == 0 and not (done.stdout + done.stderr).strip(),
          "desktop-file-validate %s: %s" % (name, done.stdout + done.stderr))
    entry = key_file_group(path, "[Desktop Entry]")
    check(entry.get("Type") == "Application", "%s: Type is not Application" % name)
    check(entry.get("Terminal") == "false", "%s: Terminal is not false" % name)
    check(entry.get("StartupWMClass") == WM_CLASS,
          "%s: StartupWMClass is %r, not the windows' class %r"
          % (name, entry.get("StartupWMClass"), WM_CLASS))
    categories = entry.get("Categories", "").split(";")
    check("Graphics" in categories and "Viewer" in categories,
          "%s: Categories lacks Graphics or Viewer: %s" % (name, entry.get("Categories")))
    exec_line = entry.get("Exec", "")
    check(os.path.isfile(staged(stage, "bin/" + exec_line.split()[0])),
          "%s: Exec names no installed program: %s" % (name, exec_line))
    icon = entry.get("Icon", "")
    for size in ICON_SIZES:
        check(os.path.isfile(staged(stage, "share/icons/hicolor/%dx%d/apps/%s.png"
                                    % (size, size, icon))),
              "%s: Icon %r has no %dx%d image in the hicolor theme" % (name, icon, size, size))
    return entry


def check_desktop(stage):
    # The menu entry: the viewer reads no arguments, so Exec passes none.
    menu = validated_entry(stage, "pixscope.desktop")
    check(menu.get("Exec") == "pixscope", "the menu entry's Exec is %r" % menu.get("Exec"))
    check(menu.get("NoDisplay", "false") == "false", "the menu entry is hidden")
    # The entry file managers open files with: all the files selected, kept out
    # of the menu.
    opener = validated_entry(stage, "pixscope-open.desktop")
    check(opener.get("Exec") == "pixscope-open %F", "the open entry's Exec is %r"
          % opener.get("Exec"))
    check(opener.get("NoDisplay") == "true", "the open entry shows in the menu")
    types = [t for t in opener.get("MimeType", "").split(";") if t]
    check(sorted(types) == sorted(OPEN_MIME_TYPES), "the open entry takes %s, not %s"
          % (types, OPEN_MIME_TYPES))


def section_text(rendered, name):
    """The lines of one section of a page rendered by man."""
    match = re.search(r"^%s\n(.*?)(?=^\S|\Z)" % re.escape(name), rendered, re.S | re.M)
    check(match is not None, "the manual page has no %s section" % name)
    return match.group(1)


def paragraph_tags(rendered, name):
    """The tags of a section's tagged paragraphs (the words at the section's indent)."""
    return re.findall(r"^ {7}(\S+)", section_text(rendered, name), re.M)


def rendered_page(stage, name):
    """A manual page checked by groff, man and lexgrog, rendered at 80 columns."""
    page = staged(stage, "share/man/man1/%s.1.gz" % name)
    with gzip.open(page, "rt", encoding="utf-8") as f:
        source = f.read()
    check("@" not in source, "%s.1 has an unfilled @VARIABLE@" % name)

    done = run(["groff", "-ww", "-z", "-man"], input=source)
    check(done.returncode == 0 and not done.stderr, "groff warns on %s.1:\n%s" % (name, done.stderr))

    env = dict(os.environ, MANWIDTH="80", MANPAGER="cat", PAGER="cat", LC_ALL="C.UTF-8")
    done = run(["man", "--warnings=w", "-l", page], env=env)
    check(done.returncode == 0 and not done.stderr, "man -l warns on %s.1:\n%s"
          % (name, done.stderr))
    rendered = done.stdout

    done = run(["lexgrog", page])
    check(done.returncode == 0 and '"%s - ' % name in done.stdout,
          "lexgrog finds no whatis line in %s.1: %s" % (name, done.stdout + done.stderr))
    return rendered


def check_manual(stage):
    rendered = rendered_page(stage, "pixscope")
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

    rendered = rendered_page(stage, "pixscope-open")
    for name in OPEN_MAN_SECTIONS:
        section_text(rendered, name)
    synopsis = " ".join(section_text(rendered, "SYNOPSIS").split())
    check(synopsis.startswith("pixscope-open [--zoom N|1/N] [--fit] [--fullscreen] [--aspect] FILE"),
          "pixscope-open's synopsis: %s" % synopsis)
    options = paragraph_tags(rendered, "OPTIONS")
    check(all(o in options for o in ("--help", "--version")), "OPTIONS: %s" % options)
    statuses = paragraph_tags(rendered, "EXIT STATUS")
    check(sorted(statuses) == sorted(OPEN_EXIT_STATUSES),
          "pixscope-open's EXIT STATUS describes %s, not %s" % (statuses, OPEN_EXIT_STATUSES))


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


def decode_pam(data, path):
    """(width, height, depth, samples) of a PAM image from netpbm."""
    header, _, body = data.partition(b"ENDHDR\n")
    fields = dict(line.split(b" ", 1) for line in header.splitlines()[1:] if b" " in line)
    w, h, depth = int(fields[b"WIDTH"]), int(fields[b"HEIGHT"]), int(fields[b"DEPTH"])
    check(fields[b"MAXVAL"] == b"255" and len(body) == w * h * depth,
          "%s: not %dx%d 8-bit samples" % (path, w, h))
    return w, h, depth, body


def decode_png(path):
    """A PNG file decoded by netpbm's pngtopam: (width, height, depth, samples),
    RGBA samples for a file with alpha."""
    check(shutil.which("pngtopam") is not None, "pngtopam is not installed (netpbm)")
    done = subprocess.run(["pngtopam", "-alphapam", path], capture_output=True)
    check(done.returncode == 0, "pngtopam cannot read %s: %r" % (path, done.stderr))
    return decode_pam(done.stdout, path)


def check_icon(path, size):
    with open(path, "rb") as f:
        chunks = png_chunks(f.read())
    kinds = [kind for kind, _ in chunks]
    check(kinds[0] == b"IHDR" and kinds[-1] == b"IEND", "chunks out of order: %s" % kinds)
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[0][1])
    check((width, height) == (size, size), "%s is %dx%d" % (path, width, height))
    check((depth, colour, interlace) == (8, 6, 0), "%s is not 8-bit RGBA" % path)
    w, h, samples_per_pixel, samples = decode_png(path)
    check((w, h, samples_per_pixel) == (size, size, 4), "%s decodes as %dx%dx%d"
          % (path, w, h, samples_per_pixel))

    def pixel(x, y):
        at = (y * size + x) * 4
        return tuple(samples[at:at + 4])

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


def desktop_env(xdg, stage):
    """A desktop session's view of the staged files only: the scratch folder
    as XDG_DATA_HOME over the system's own data, the staged programs first
    in PATH (gio offers only programs it can find)."""
    return dict(os.environ, XDG_DATA_HOME=os.path.join(xdg, "data"), XDG_DATA_DIRS="/usr/share",
                XDG_CONFIG_HOME=os.path.join(xdg, "config"),
                XDG_CONFIG_DIRS=os.path.join(xdg, "no-config"),
                PATH=staged(stage, "bin") + os.pathsep + os.environ.get("PATH", ""))


def content_type(path, env):
    done = run(["gio", "info", "-a", "standard::content-type", path], env=env)
    check(done.returncode == 0, "gio info %s: %s" % (path, done.stderr))
    match = re.search(r"standard::content-type: (\S+)", done.stdout)
    check(match is not None, "gio info gives no type for %s" % path)
    return match.group(1)


RAW_HEADER = b"mhwanh" + struct.pack(">4h", 4, 8, 2, 2) + bytes(18) + bytes(6)


def check_mime(stage):
    """Our package in a scratch XDG_DATA_HOME, as a desktop installs it: a
    mhwanh file is a RAW screenshot by its content, whatever its name; any
    other .raw file keeps the type it has without our package; and the open
    entry is offered for each of its types."""
    with tempfile.TemporaryDirectory(prefix="pixscope-mime-") as xdg:
        env = desktop_env(xdg, stage)
        files = os.path.join(xdg, "files")
        os.makedirs(files)
        samples = {
            "shot.raw": RAW_HEADER + bytes(16),
            "shot": RAW_HEADER + bytes(16),
            "shot.dat": RAW_HEADER + bytes(16),
            "camera.raw": bytes(range(256)) * 4,
            "capital.raw": b"MHWANH" + RAW_HEADER[6:],
            "text.raw": b"a text that names mhwanh later\n" * 8,
        }
        for name, data in samples.items():
            with open(os.path.join(files, name), "wb") as f:
                f.write(data)
        before = {name: content_type(os.path.join(files, name), env) for name in samples}

        mime = os.path.join(xdg, "data", "mime")
        os.makedirs(os.path.join(mime, "packages"))
        shutil.copy(staged(stage, "share/mime/packages/pixscope.xml"),
                    os.path.join(mime, "packages"))
        done = run(["update-mime-database", mime])
        check(done.returncode == 0, "update-mime-database: " + done.stderr)
        after = {name: content_type(os.path.join(files, name), env) for name in samples}
        for name in ("shot.raw", "shot", "shot.dat"):
            check(after[name] == RAW_TYPE, "%s (mhwanh) is %s" % (name, after[name]))
        for name in ("camera.raw", "capital.raw", "text.raw"):
            check(after[name] == before[name] and after[name] != RAW_TYPE,
                  "%s is %s with our type, %s without" % (name, after[name], before[name]))

        with open(os.path.join(mime, RAW_TYPE + ".xml"), encoding="utf-8") as f:
            check("<comment>RAW screenshot</comment>" in f.read(),
                  "the database names %s otherwise" % RAW_TYPE)

        applications = os.path.join(xdg, "data", "applications")
        shutil.copytree(staged(stage, "share/applications"), applications)
        done = run(["update-desktop-database", applications])
        check(done.returncode == 0, "update-desktop-database: " + done.stderr)
        for mime_type in OPEN_MIME_TYPES:
            done = run(["gio", "mime", mime_type], env=env)
            registered = done.stdout.split("Registered applications:")[-1]
            check("pixscope-open.desktop" in registered.split("Recommended")[0],
                  "gio mime %s does not offer pixscope-open: %s" % (mime_type, done.stdout))
            check("pixscope.desktop" not in done.stdout,
                  "gio mime %s offers the menu entry, which takes no file" % mime_type)


def thumbnail_command(exec_line, size, source, output):
    """The Exec line with its field codes filled in as a file manager does."""
    fields = {"%s": str(size), "%i": source, "%o": output, "%u": "file://" + source, "%%": "%"}
    return [fields.get(word, word) for word in shlex.split(exec_line)]


def check_thumbnailer(stage):
    entry = key_file_group(staged(stage, "share/thumbnailers/pixscope.thumbnailer"),
                           "[Thumbnailer Entry]")
    types = [t for t in entry.get("MimeType", "").split(";") if t]
    check(sorted(types) == sorted(THUMBNAIL_MIME_TYPES), "the thumbnailer takes %s" % types)
    exec_line = entry.get("Exec", "")
    check(exec_line.split()[:2] == ["pixscope-convert", "--thumbnail"],
          "the thumbnailer runs %r" % exec_line)
    for key in ("TryExec", "Exec"):
        program = entry.get(key, "").split()[0] if entry.get(key) else ""
        check(os.path.isfile(staged(stage, "bin/" + program)),
              "the thumbnailer's %s names no installed program: %r" % (key, program))

    # A 320x200 RAW picture, each colour of the palette a flat band.
    with tempfile.TemporaryDirectory(prefix="pixscope-thumb-") as work:
        source = os.path.join(work, "shot.raw")
        w, h = 320, 200
        palette = bytes(v for i in range(256) for v in (i, 255 - i, (i * 7) & 255))
        pixels = bytes((y // 25) * 30 for y in range(h) for _ in range(w))
        with open(source, "wb") as f:
            f.write(b"mhwanh" + struct.pack(">4h", 4, w, h, 256) + bytes(18) + palette + pixels)
        env = dict(os.environ, PATH=staged(stage, "bin") + os.pathsep + os.environ["PATH"])
        env.pop("DISPLAY", None)
        for size in THUMBNAIL_SIZES:
            output = os.path.join(work, "thumb-%d.png" % size)
            command = thumbnail_command(exec_line, size, source, output)
            found = shutil.which(command[0], path=env["PATH"])
            check(found == staged(stage, "bin/" + command[0]),
                  "the thumbnailer's %s is not the staged one: %s" % (command[0], found))
            done = subprocess.run([found] + command[1:], env=env, capture_output=True, text=True)
            check(done.returncode == 0, "the thumbnailer failed at %d: %s" % (size, done.stderr))
            tw, th, depth, samples = decode_png(output)
            # The longer side is the size asked for, never more than the picture's own.
            expected_w = min(size, w)
            check((tw, th) == (expected_w, round(h * expected_w / w)),
                  "the %d thumbnail is %dx%d" % (size, tw, th))
            check(depth in (3, 4), "the %d thumbnail has %d samples a pixel" % (size, depth))
            first_band = tuple(samples[0:3])
            check(first_band == (0, 255, 0), "the thumbnail starts with %s" % (first_band,))


TUMBLER_NAME = "org.freedesktop.thumbnails.Thumbnailer1"
TUMBLER_PATH = "/org/freedesktop/thumbnails/Thumbnailer1"
TUMBLER_WAIT = 60  # seconds for the first thumbnail, tumblerd's start-up included


def raw_band_picture(path, w, h):
    """A RAW picture whose palette entries lie in flat bands, 25 rows each."""
    palette = bytes(v for i in range(256) for v in (i, 255 - i, (i * 7) & 255))
    pixels = bytes((y // 25) * 30 for y in range(h) for _ in range(w))
    with open(path, "wb") as f:
        f.write(b"mhwanh" + struct.pack(">4h", 4, w, h, 256) + bytes(18) + palette + pixels)


@contextlib.contextmanager
def session_bus(env):
    """A D-Bus session bus of our own (dbus-launch), whose services start
    with env; ended with everything it started."""
    done = run(["dbus-launch", "--sh-syntax"], env=env)
    check(done.returncode == 0, "dbus-launch: " + done.stderr)
    values = dict(re.findall(r"^(DBUS_SESSION_BUS_\w+)='?([^';]*)'?;", done.stdout, re.M))
    check("DBUS_SESSION_BUS_ADDRESS" in values, "dbus-launch said: " + done.stdout)
    bus_env = dict(env, DBUS_SESSION_BUS_ADDRESS=values["DBUS_SESSION_BUS_ADDRESS"])
    try:
        yield bus_env
    finally:
        pid = int(values.get("DBUS_SESSION_BUS_PID", "0"))
        if pid:
            os.kill(pid, 15)


def check_tumbler(stage):
    """tumbler's own run: the entry found in a data folder of ours, the RAW
    picture queued over D-Bus as Thunar queues it, and the thumbnail that
    tumbler reads back through the file it handed to the converter, in the
    cache folder under the MD5 of the file's URI."""
    with tempfile.TemporaryDirectory(prefix="pixscope-tumbler-") as work:
        source = os.path.join(work, "shot.raw")
        w, h = 320, 200
        raw_band_picture(source, w, h)
        cache = os.path.join(work, "cache")
        env = dict(os.environ,
                   PATH=staged(stage, "bin") + os.pathsep + os.environ["PATH"],
                   XDG_DATA_DIRS=staged(stage, "share") + os.pathsep + "/usr/share",
                   XDG_DATA_HOME=os.path.join(work, "data"),
                   XDG_CONFIG_HOME=os.path.join(work, "config"),
                   XDG_CACHE_HOME=cache)
        server, display = xsession.start_xvfb()
        try:
            env["DISPLAY"] = display
            with session_bus(env) as bus_env:
                uri = "file://" + source
                done = run(["gdbus", "call", "--session", "--dest", TUMBLER_NAME,
                            "--object-path", TUMBLER_PATH, "--method", TUMBLER_NAME + ".Queue",
                            "['%s']" % uri, "['%s']" % RAW_TYPE, "normal", "default", "0"],
                           env=bus_env, timeout=TUMBLER_WAIT)
                check(done.returncode == 0, "tumbler's Queue call failed: " + done.stderr)
                thumbnail = os.path.join(cache, "thumbnails", "normal",
                                         hashlib.md5(uri.encode()).hexdigest() + ".png")
                deadline = time.monotonic() + TUMBLER_WAIT
                while not os.path.exists(thumbnail) and time.monotonic() < deadline:
                    time.sleep(0.1)
                check(os.path.exists(thumbnail),
                      "tumbler made no thumbnail; its cache holds %s" %
                      sorted(os.path.relpath(os.path.join(d, f), cache)
                             for d, _, files in os.walk(cache) for f in files))
                tw, th, _, samples = decode_png(thumbnail)
                check((tw, th) == (128, 80), "tumbler's thumbnail is %dx%d" % (tw, th))
                check(tuple(samples[0:3]) == (0, 255, 0),
                      "tumbler's thumbnail starts with %s" % (tuple(samples[0:3]),))
        finally:
            server.terminate()
            server.wait()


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
    for program in PROGRAMS:
        owners = owning_packages(os.path.join(unpacked, "usr", program))
        check(owners <= depends, "Depends %r lacks %s (for %s)"
              % (fields["Depends"], owners - depends, program))
    for name in PACKAGE_DEPENDS_AT_LEAST:
        check(name in depends, "Depends %r lacks %s" % (fields["Depends"], name))
    check(files_under(os.path.join(unpacked, "usr")) == INSTALLED_FILES,
          "the package holds %s" % files_under(unpacked))

    listing = run(["dpkg-deb", "-c", deb]).stdout
    for line in listing.splitlines():
        check(line.split()[1] == "root/root", "not owned by root: %s" % line)
    check_package_documents(deb, unpacked)
    check_lintian(deb)
    print("Depends: " + fields["Depends"])


def check_package_documents(deb, unpacked):
    """The copyright file (machine-readable, the MIT licence as Debian names
    it) and the changelog of a native package, whose top entry is this
    version."""
    doc = os.path.join(unpacked, "usr/share/doc/pixscope")
    with open(os.path.join(doc, "copyright"), encoding="utf-8") as f:
        copyright_text = f.read()
    check(copyright_text.startswith(
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"),
        "the copyright file is not machine-readable")
    check(re.search(r"^License: Expat$", copyright_text, re.M) and
          "Permission is hereby granted, free of charge" in copyright_text,
          "the copyright file does not hold the MIT (Expat) licence")
    with gzip.open(os.path.join(doc, "changelog.gz"), "rt", encoding="utf-8") as f:
        first = f.readline()
    version = run(["dpkg-deb", "-f", deb, "Version"]).stdout.strip()
    check(first.startswith("pixscope (%s) " % version),
          "the changelog's top entry is %r, not version %s" % (first, version))
    done = run(["dpkg-parsechangelog", "-l", "-"], input=gzip.open(
        os.path.join(doc, "changelog.gz"), "rt", encoding="utf-8").read())
    check(done.returncode == 0, "dpkg-parsechangelog: " + done.stderr)


def check_lintian(deb):
    """lintian --pedantic, every tag shown: none may be left but those
    explained in LINTIAN_EXPLAINED."""
    done = run(["lintian", "--pedantic", "--display-info", "--display-experimental",
                "--tag-display-limit", "0", deb])
    tags = re.findall(r"^[EWIPXO]: pixscope(?: \w+)?: (\S+)", done.stdout, re.M)
    unexplained = sorted(set(tags) - set(LINTIAN_EXPLAINED))
    check(not unexplained, "lintian reports %s:\n%s" % (unexplained, done.stdout))
    check(done.returncode == 0 or tags, "lintian failed: " + done.stdout + done.stderr)
    for tag in sorted(set(tags)):
        print("lintian: %s (%s)" % (tag, LINTIAN_EXPLAINED[tag]))


COMMANDS = {
    "layout": (check_layout, 3),
    "desktop": (check_desktop, 1),
    "manual": (check_manual, 1),
    "icons": (check_icons, 1),
    "mime": (check_mime, 1),
    "thumbnailer": (check_thumbnailer, 1),
    "tumbler": (check_tumbler, 1),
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
