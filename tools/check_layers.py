#!/usr/bin/env python3
"""Fails when an object file of a build tree calls up a layer.

    tools/check_layers.py BUILD_DIR

Every symbol an object under src/ leaves undefined is looked up among the
strong definitions of the other objects under src/; a symbol defined in a
folder that the object's own folder may not call is one line on standard
error and exit status 1. Status 2: the build tree has no objects of src/.
"""

import os
import subprocess
import sys

# The layer order, and the only place it is written down. A folder calls
# itself and the folders listed for it. A cycle between folders is always an
# upward call from one of them, so no check of its own looks for cycles.
MAY_CALL = {
    "src/files": (),
    "src/formats": ("src/files",),
    "src/icon": (),
    "src/app": ("src/files", "src/formats", "src/icon"),
    "src/open": ("src/files", "src/formats", "src/icon", "src/app"),
    "src/convert": ("src/files", "src/formats"),
}

SOURCE_ROOT = "src"
OBJECT_SUFFIX = ".o"
# CMake keeps a target's objects under <its binary dir>/CMakeFiles/<target>.dir/,
# each at its source's path from the target's source dir, with ".." as "__".
TARGET_DIR_SUFFIX = ".dir"
CMAKE_FILES = "CMakeFiles"
PARENT_IN_OBJECT_PATH = "__"

# Types of nm that are one definition only; weak (W, V, w, v), unique (u) and
# common (C) ones may sit in several objects (inline functions, templates,
# tentative definitions), and are no call between layers.
STRONG_TYPES = frozenset("TDBRGS")

FAILED = 1
NO_OBJECTS = 2


def source_path(build_dir, object_file):
    """The path of an object's source from the project root, with the object
    suffixes kept (src/app/keys.cpp.o); None when CMake did not make it."""
    parts = os.path.relpath(object_file, build_dir).split(os.sep)
    for i in range(len(parts) - 1):
        if parts[i] == CMAKE_FILES and parts[i + 1].endswith(TARGET_DIR_SUFFIX):
            inside = [".." if p == PARENT_IN_OBJECT_PATH else p for p in parts[i + 2:]]
            return os.path.normpath(os.path.join(*parts[:i], *inside))
    return None


def folder_of(path):
    """src/<folder> for a source path under src/, otherwise None."""
    parts = path.split(os.sep)
    if len(parts) < 3 or parts[0] != SOURCE_ROOT:
        return None
    return "/".join(parts[:2])


def source_objects(build_dir):
    """(object file, its source path, its folder) for every object of src/."""
    found = []
    for dirpath, _, names in os.walk(build_dir):
        for name in sorted(names):
            if not name.endswith(OBJECT_SUFFIX):
                continue
            object_file = os.path.join(dirpath, name)
            path = source_path(build_dir, object_file)
            folder = folder_of(path) if path else None
            if folder:
                found.append((object_file, path, folder))
    return sorted(found)


def nm_symbols(object_file, option):
    """(type, mangled name) of each symbol nm lists with the option."""
    result = subprocess.run(["nm", "--portability", option, object_file],
                            capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"check_layers: nm {option} {object_file} failed: {result.stderr.strip()}")
    symbols = []
    for line in result.stdout.splitlines():
        fields = line.split()
        if len(fields) >= 2:
            symbols.append((fields[1], fields[0]))
    return symbols


def strong_definitions(objects):
    """Each symbol strongly defined in exactly one folder, with that folder."""
    folders = {}
    for object_file, _, folder in objects:
        for kind, name in nm_symbols(object_file, "--defined-only"):
            if kind in STRONG_TYPES:
                folders.setdefault(name, set()).add(folder)
    return {name: next(iter(f)) for name, f in folders.items() if len(f) == 1}


def upward_calls(objects, defined_in):
    """(source path, mangled symbol, folder defining it) of every call that
    leaves the caller's allowed folders."""
    calls = set()
    for object_file, path, folder in objects:
        allowed = set(MAY_CALL[folder]) | {folder}
        for _, name in nm_symbols(object_file, "--undefined-only"):
            callee = defined_in.get(name)
            if callee is not None and callee not in allowed:
                calls.add((path, name, callee))
    return sorted(calls)


def demangled(names):
    """The names as C++ reads them, in the same order."""
    result = subprocess.run(["c++filt"], input="\n".join(names) + "\n",
                            capture_output=True, text=True, check=True)
    lines = result.stdout.splitlines()
    if len(lines) != len(names):
        sys.exit("check_layers: c++filt gave back a different number of names")
    return lines


def unknown_folder_lines(objects):
    unknown = sorted({folder for _, _, folder in objects if folder not in MAY_CALL})
    return [f"{folder} is in no layer: add it to MAY_CALL in tools/check_layers.py"
            for folder in unknown]


def upward_call_lines(objects):
    calls = upward_calls(objects, strong_definitions(objects))
    if not calls:
        return []
    names = demangled([name for _, name, _ in calls])
    return [f"{path} calls {name} (defined in {callee})"
            for (path, _, callee), name in zip(calls, names)]


def main(argv):
    if len(argv) != 2:
        sys.exit(f"usage: {argv[0]} BUILD_DIR")
    build_dir = argv[1]
    objects = source_objects(build_dir)
    if not objects:
        print(f"check_layers: no object files of {SOURCE_ROOT}/ under {build_dir} (is it built?)",
              file=sys.stderr)
        return NO_OBJECTS
    problems = unknown_folder_lines(objects)
    known = [o for o in objects if o[2] in MAY_CALL]
    problems += upward_call_lines(known)
    for line in problems:
        print(line, file=sys.stderr)
    if problems:
        return FAILED
    folders = len({folder for _, _, folder in objects})
    print(f"check_layers: {len(objects)} objects in {folders} folders, no call goes up a layer")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
