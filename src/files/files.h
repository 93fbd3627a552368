/* The bottom layer of every program: how a call says why it failed, and (as
 * the library grows) the safe writing of files. Nothing here knows of an
 * image format or a screen; the formats library and the programs build on it.
 */
#ifndef PIXSCOPE_FILES_H
#define PIXSCOPE_FILES_H

#include <cstddef>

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

/* memory_file.cpp: files held in memory (Linux's memfd), opened by the name
 * memory_file_path gives, as often as a reader needs. make_memory_file gives
 * an empty one; read_into_memory_file one that holds everything a descriptor
 * gives (a pipe, standard input), refused when that is more than most_bytes;
 * both give the descriptor, or -1 with the reason. send_memory_file writes
 * the whole file to another descriptor (standard output): 0, or 1 with the
 * reason. */
int make_memory_file(REASON *reason);
int read_into_memory_file(int from, long long most_bytes, REASON *reason);
int send_memory_file(int fd, int to, REASON *reason);
constexpr size_t MEMORY_FILE_PATH_SIZE = 32;
void memory_file_path(int fd, char *path, size_t size);

/* in_place.cpp: the whole of a memory file written into path in place: an
 * existing regular file keeps its inode and whoever holds it open reads the
 * new bytes; a missing one is made. For an output that the caller owns and
 * holds open, where replacing it would hide the result. A symbolic link or a
 * file other than a regular one is refused. 0, or 1 with the reason (a
 * failed write may leave the file short). */
int write_in_place(const char *path, int from, REASON *reason);

#endif
