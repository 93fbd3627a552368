/* The bottom layer of every program: how a call says why it failed, and (as
 * the library grows) the safe writing of files. Nothing here knows of an
 * image format or a screen; the formats library and the programs build on it.
 */
#ifndef PIXSCOPE_FILES_H
#define PIXSCOPE_FILES_H

/* Why a call failed, or what was wrong with what it still gave back. Each
 * call that can fail takes the caller's own record, so that one call's reason
 * can never be read as another's; NULL is allowed where the caller does not
 * ask. The text is a lower-case phrase without the file's name (a system
 * error keeps the C library's own words), for a program to print as
 * "PROGRAM: NAME: TEXT". */
enum REASON_LEVEL {
   REASON_NONE,    /* nothing went wrong */
   REASON_DAMAGED, /* a result was given, but its file is cut short or holds bad data */
   REASON_REFUSED, /* nothing usable came of the call */
};

constexpr int REASON_TEXT_SIZE = 256;

struct REASON {
   int level; /* a REASON_LEVEL */
   char text[REASON_TEXT_SIZE];
};

void clear_reason(REASON *reason);

/* The first refusal is kept (it is the one closest to the fault), and it
 * replaces a damage noted before it; damage is noted only on a clear record. */
void refuse(REASON *reason, const char *format, ...) __attribute__((format(printf, 2, 3)));
void refuse_errno(REASON *reason, int error);
void note_damage(REASON *reason, const char *format, ...) __attribute__((format(printf, 2, 3)));

#endif
