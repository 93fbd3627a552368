"""Every text the viewer shows: the lines it draws on its screens, the
selectors' messages, the help overlay and what it prints when it ends. The
tests compare the screens with these glyph by glyph, so a change of wording
in the program must be made here as well."""

# Lines of the desktop screens: (y of the top of the line, text), centred.
TITLE_LINES = ((50, "PIXSCOPE v1.00"), (62, "--------------"),
               (74, "Press 'F1' while viewing an image to get a list of key commands"))
DELETE_LINES = ((60, "DELETE AN IMAGE"), (72, "Make sure you know what you're doing!"))
COPY_SOURCE_LINES = ((60, "Copy an image"), (72, "Select a SOURCE image"))
COPY_DESTINATION_LINES = ((60, "Copy an image"), (72, "Select the DESTINATION image"))

# The file selectors' messages.
LOAD_MESSAGE = "Load a screenshot"
JPEG_MESSAGE = "Save as a JPEG"
BMP_MESSAGE = "Save as a Windows BMP"
PCX_MESSAGE = "Save as a PCX"
DELETE_MESSAGE = "Choose an image to DELETE"
COPY_SOURCE_MESSAGE = "Choose the SOURCE image to copy"
COPY_DESTINATION_MESSAGE = "Choose the DESTINATION image"

# The help overlay, one line every 11 pixels from the top.
HELP_LINES = (
    " ",
    " ",
    "=*= PIXSCOPE Keys =*=",
    " ",
    "G - Change image to greyscale",
    "R - Revert to colour",
    "J - Save image as JPEG",
    "B - Save image as BMP",
    "P - Save image as PCX",
    "D - Delete an image",
    "C - Copy an image",
    "F1 - Toggle this help blurb",
    "ESC - Load a new image",
    " ",
    "PIXSCOPE (c) 2026 the PIXSCOPE project",
    "Written by the PIXSCOPE developers",
)

# Standard output when a file cannot be shown (%s: the path chosen).
OPEN_ERROR = "Error: could not open file %s\n"
# Its copy on standard error, with the reader's reason (the path, the reason);
# pixscope-open's has its own name and no "could not open". A file shown
# although damaged leaves the damage on standard error in the second form.
OPEN_ERROR_STDERR = "pixscope: could not open %s: %s\n"
OPEN_PROGRAM_STDERR = "pixscope-open: %s: %s\n"
DAMAGED_STDERR = "pixscope-open: %s: %s\n"
WRONG_DIMENSIONS = ("Error: file %s is of the wrong dimensions.\n"
                    "See PIXSCOPE.TXT for more information\n")

# A failed file command: one line on standard error with the program's name
# before it, and the same line without it in red at y = 98 on the next title
# screen, cut to the screen's 80 characters with "..." at the end.
PROGRAM_PREFIX = "pixscope: "
SAVE_FAILURE = "could not save %s: %s"
COPY_FAILURE = "could not copy %s to %s: %s"
DELETE_FAILURE = "could not delete %s: %s"
SAME_FILE = "they are the same file"
FAILURE_Y = 98
