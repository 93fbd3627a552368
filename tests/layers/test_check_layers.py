"""tools/check_layers.py over build trees of a few tiny objects, compiled with
the build's own C++ compiler and laid out as CMake lays out its targets.

CTest gives the compiler and the script: PIXSCOPE_CXX, PIXSCOPE_CHECK_LAYERS.
"""

import os
import subprocess
import sys
import tempfile
import unittest

CXX = os.environ.get("PIXSCOPE_CXX", "")
CHECK = os.environ.get("PIXSCOPE_CHECK_LAYERS", "")
TIMEOUT = 60
FAILED = 1
NO_OBJECTS = 2

DEFINES_APP = "int app_setting = 1;\nvoid app_function() {}\n"
DEFINES_FILES = "void files_function() {}\n"
CALLS_APP = "void app_function();\nvoid call_app() { app_function(); }\n"
CALLS_FILES = "void files_function();\nvoid call_files() { files_function(); }\n"
READS_APP_SETTING = "extern int app_setting;\nint read_app() { return app_setting; }\n"
# An explicit instance is a weak definition: any folder may emit one.
TWICE_INSTANCE = ("template <typename T> T twice(T v) { return v + v; }\n"
                  "template int twice<int>(int);\n")
CALLS_TWICE = "template <typename T> T twice(T v);\nint call_twice() { return twice(2); }\n"

APP = "CMakeFiles/x.dir/src/app/b.cpp.o"
FILES = "CMakeFiles/x.dir/src/files/a.cpp.o"
FILES_CALLS_APP = "src/files/a.cpp.o calls app_function() (defined in src/app)"

# (what, {object path in the tree: source}, exit status, the lines on standard error)
CASES = [
    ("files calling app", {FILES: CALLS_APP, APP: DEFINES_APP}, FAILED, [FILES_CALLS_APP]),
    ("app calling files", {FILES: DEFINES_FILES, APP: CALLS_FILES}, 0, []),
    ("convert reading an app variable",
     {"CMakeFiles/x.dir/src/convert/c.cpp.o": READS_APP_SETTING, APP: DEFINES_APP}, FAILED,
     ["src/convert/c.cpp.o calls app_setting (defined in src/app)"]),
    ("convert calling files",
     {"CMakeFiles/x.dir/src/convert/c.cpp.o": CALLS_FILES, FILES: DEFINES_FILES}, 0, []),
    ("a cycle: only its upward edge is named",
     {FILES: DEFINES_FILES + CALLS_APP, APP: DEFINES_APP + CALLS_FILES}, FAILED,
     [FILES_CALLS_APP]),
    ("CMake's own layout, a target's objects under its source folder",
     {"src/files/CMakeFiles/pixscope_files.dir/a.cpp.o": CALLS_APP,
      "src/app/CMakeFiles/pixscope_app.dir/b.cpp.o": DEFINES_APP}, FAILED, [FILES_CALLS_APP]),
    ("a source from outside its target's folder",
     {"tests/unit/CMakeFiles/t.dir/__/__/src/files/a.cpp.o": CALLS_APP, APP: DEFINES_APP},
     FAILED, [FILES_CALLS_APP]),
    ("an unknown folder",
     {"CMakeFiles/x.dir/src/plugins/p.cpp.o": CALLS_FILES, FILES: DEFINES_FILES}, FAILED,
     ["src/plugins is in no layer: add it to MAY_CALL in tools/check_layers.py"]),
    ("a weak definition is no layer's",
     {FILES: CALLS_TWICE, APP: TWICE_INSTANCE}, 0, []),
    ("a symbol defined in two folders is no layer's",
     {FILES: CALLS_APP, APP: DEFINES_APP,
      "CMakeFiles/x.dir/src/open/o.cpp.o": DEFINES_APP}, 0, []),
    ("objects outside src/ are not looked at",
     {"tests/CMakeFiles/t.dir/t.cpp.o": DEFINES_APP,
      "CMakeFiles/x.dir/src/files/a.cpp.o": CALLS_APP}, 0, []),
]


def compile_object(tree, path, source):
    object_file = os.path.join(tree, path)
    os.makedirs(os.path.dirname(object_file), exist_ok=True)
    done = subprocess.run([CXX, "-x", "c++", "-std=c++17", "-c", "-o", object_file, "-"],
                          input=source, capture_output=True, text=True, timeout=TIMEOUT)
    if done.returncode != 0:
        raise AssertionError(f"{CXX} failed on {path}: {done.stderr}")


def check(tree):
    """(exit status, lines on standard error) of the check over the tree."""
    done = subprocess.run([sys.executable, CHECK, tree], capture_output=True, text=True,
                          timeout=TIMEOUT)
    return done.returncode, done.stderr.splitlines()


class CheckLayersTest(unittest.TestCase):
    def setUp(self):
        self.assertTrue(CXX and os.access(CXX, os.X_OK), f"PIXSCOPE_CXX is no compiler: {CXX!r}")
        self.assertTrue(os.path.isfile(CHECK), f"PIXSCOPE_CHECK_LAYERS is no file: {CHECK!r}")

    def test_cases(self):
        for what, objects, status, lines in CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as tree:
                for path, source in objects.items():
                    compile_object(tree, path, source)
                self.assertEqual(check(tree), (status, lines))

    def test_a_tree_without_objects_fails(self):
        with tempfile.TemporaryDirectory() as tree:
            status, lines = check(tree)
        self.assertEqual(status, NO_OBJECTS)
        self.assertEqual(len(lines), 1)
        self.assertIn("no object files", lines[0])


if __name__ == "__main__":
    unittest.main()
