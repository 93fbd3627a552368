"""What CTest tells the end-to-end tests, and how long they wait.

PIXSCOPE_BIN is the viewer under test, PIXSCOPE_SAMPLES_DIR the sample images
that tools/make_samples writes, PIXSCOPE_DUMP_GLYPHS the helper that prints
Allegro's own font (tests/support/dump_glyphs.cpp) and PIXSCOPE_E2E_ARTIFACTS
where a timed-out wait leaves the last screen it saw.
"""

import os

BIN = os.environ.get("PIXSCOPE_BIN", "")
SAMPLES = os.environ.get("PIXSCOPE_SAMPLES_DIR", "")
DUMP_GLYPHS = os.environ.get("PIXSCOPE_DUMP_GLYPHS", "")
ARTIFACTS = os.environ.get("PIXSCOPE_E2E_ARTIFACTS", "")

# Generous but bounded: the sanitizer build starts slowly on a busy machine.
TIMEOUT = float(os.environ.get("PIXSCOPE_E2E_TIMEOUT", "30"))
POLL_INTERVAL = 0.05
