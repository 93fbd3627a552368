"""The X session of a test class: an Xvfb of its own, xdotool for keys and
the pointer, xwd for reading a window back, and libX11 through ctypes for what
a window manager would send and read.
"""

import ctypes
import dataclasses
import os
import select
import shutil
import struct
import subprocess
import time

from screens import parse_xwd
from settings import TIMEOUT
from x11 import CLIENT_MESSAGE, XEvent, load_library

# Every window of the viewer has this class (pixscope-open titles them after
# the picture shown).
WINDOW_CLASS = "Pixscope"
POINTER_PARK = ("1270", "1010")  # outside every window the viewer makes
TOOLS = ("Xvfb", "xdotool", "xwd", "djpeg", "cjpeg", "bmptopnm", "pcxtoppm")


@dataclasses.dataclass
class XServer:
    process: subprocess.Popen
    display: str


def missing_tools():
    return [tool for tool in TOOLS if shutil.which(tool) is None]


# The virtual screen: larger than every window the viewer makes.
XVFB_SCREEN = "1280x1024x24"


def start_xvfb(timeout=TIMEOUT, screen=XVFB_SCREEN):
    """An Xvfb on a free display, 24-bit, no TCP: (its process, the display).
    screen is "WxHxDEPTH" (XVFB_SCREEN unless a test needs another size).
    The display is found through -displayfd, so that parallel runs never pick
    the same one. -noreset: otherwise the server resets whenever its last
    client leaves (between two viewers) and refuses connections for a
    moment. The screen benchmark starts its server here too."""
    read_end, write_end = os.pipe()
    process = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen, "-nolisten", "tcp",
         "-noreset"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + timeout
    try:
        while not number.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([read_end], [], [], left)[0]:
                raise RuntimeError("Xvfb did not report its display in time")
            chunk = os.read(read_end, 16)
            if not chunk:
                raise RuntimeError("Xvfb ended without reporting a display")
            number += chunk
    except BaseException:
        process.kill()
        process.wait()
        raise
    finally:
        os.close(read_end)
    return process, ":" + number.decode().strip()


def start_xserver(screen=None):
    """An Xvfb of the tests' own (start_xvfb), of XVFB_SCREEN's size or the
    one given, the pointer parked away from every window the viewer makes
    (on a smaller screen, in its far corner)."""
    server = XServer(*start_xvfb(screen=screen or XVFB_SCREEN))
    xdotool(server, "mousemove", *POINTER_PARK)
    return server


def stop_xserver(server):
    server.process.terminate()
    try:
        server.process.wait(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        server.process.kill()
        server.process.wait()


def x_env(server):
    env = dict(os.environ)
    env["DISPLAY"] = server.display
    return env


def xdotool(server, *args, check=True):
    result = subprocess.run(["xdotool", *args], env=x_env(server), capture_output=True,
                            text=True, timeout=TIMEOUT)
    if check and result.returncode != 0:
        raise RuntimeError(f"xdotool {' '.join(args)}: {result.stderr.strip()}")
    return result


# --- libX11 -----------------------------------------------------------------


def open_x11(server):
    """libX11 through ctypes, and a connection to the viewer's server."""
    x11 = load_library("X11")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XGetAtomName.restype = ctypes.c_void_p
    x11.XGetAtomName.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XGetWMProtocols.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                    ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                    ctypes.POINTER(ctypes.c_int)]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(XEvent)]
    x11.XFree.argtypes = [ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(server.display.encode())
    if not display:
        raise RuntimeError("cannot open the X display")
    return x11, display


def window_protocols(server):
    """The names of the window's WM_PROTOCOLS (what it asks a window manager
    to send it)."""
    x11, display = open_x11(server)
    try:
        atoms, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_int()
        if not x11.XGetWMProtocols(display, int(find_window(server)), ctypes.byref(atoms),
                                   ctypes.byref(count)):
            return []
        names = []
        for i in range(count.value):
            name = x11.XGetAtomName(display, atoms[i])
            names.append(ctypes.string_at(name).decode())
            x11.XFree(name)
        x11.XFree(atoms)
        return names
    finally:
        x11.XCloseDisplay(display)


def press_close_button(server):
    """Sends the window what a window manager sends when its close button is
    pressed: a WM_PROTOCOLS client message carrying WM_DELETE_WINDOW."""
    window = int(find_window(server))
    x11, display = open_x11(server)
    try:
        event = XEvent()
        event.xclient.type = CLIENT_MESSAGE
        event.xclient.window = window
        event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


def keys_down_at_once(server, *keys):
    """Presses keys (X keysym names) in one request to the server, so that a
    client reads their events in one go; xdotool sends each on its own."""
    x11, display = open_x11(server)
    try:
        xtst = load_library("Xtst")
        xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                           ctypes.c_ulong]
        x11.XStringToKeysym.restype = ctypes.c_ulong
        x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        codes = [x11.XKeysymToKeycode(display, x11.XStringToKeysym(k.encode())) for k in keys]
        if not all(codes):
            raise RuntimeError(f"no key codes for {keys}")
        for code in codes:
            xtst.XTestFakeKeyEvent(display, code, 1, 0)
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


def find_window(server):
    """The viewer's top-level window, or None while there is none. Only a
    mapped one counts: Allegro makes its first window, unmapped, when it
    starts, and pixscope-open maps none until its picture is read."""
    result = xdotool(server, "search", "--onlyvisible", "--class", f"^{WINDOW_CLASS}$",
                     check=False)
    ids = result.stdout.split()
    return ids[0] if ids else None


def capture(server):
    """The viewer's window as a Screen, or None while it cannot be read."""
    window = find_window(server)
    if window is None:
        return None
    result = subprocess.run(["xwd", "-id", window, "-silent"], env=x_env(server),
                            capture_output=True, timeout=TIMEOUT)
    if result.returncode != 0 or not result.stdout:
        return None
    try:
        return parse_xwd(result.stdout)
    except (ValueError, struct.error):
        return None  # caught in the middle of a resize
