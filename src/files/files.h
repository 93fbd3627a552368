/* The bottom layer of every program: how a call says why it failed, the safe
 * writing and copying of files, and the signals that end a program cleanly.
 * Nothing here knows of an image format or a screen; the formats library and
 * the programs build on it.
 */
#ifndef PIXSCOPE_FILES_H
#define PIXSCOPE_FILES_H

#include <csignal>
#include <cstddef>

/* Room for any path a file selector can give back, plus an added extension. */
constexpr int PATH_BUFFER_SIZE = 4096;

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

/* safe_write.cpp: replacing a file without ever losing it nor what it is.
 *
 * The writer is given the name to open, which is never the file's own: it is
 * /proc/self/fd/N, the descriptor that write_file_safely holds on the file
 * being written, so that nobody who can write the folder can make it write
 * anywhere else. It opens the name for writing (truncating it), writes and
 * closes it, and returns 0, or 1 with the reason (where it gives none, errno
 * says why). It may be called a second time, to write the old file in place
 * when the way through a file beside it is closed. */
typedef int (*WRITE_FILE_PROC)(const char *path, void *context, REASON *reason);

/* 0 when the writer succeeded and the file is in place, else 1 with the
 * reason. A directory is left alone; a file the process may not write is
 * refused; a device or a pipe is written as it is. */
int write_file_safely(const char *path, WRITE_FILE_PROC write_file, void *context, REASON *reason);

/* file_copy.cpp: a file byte for byte, through write_file_safely. A copy onto
 * its own source (under any name) or onto a directory does nothing and is
 * refused. 0 when the copy was made, else 1 with the reason. */
int copy_file(const char *source, const char *destination, REASON *reason);

/* unfinished_file.cpp: for a process on its way out, from any thread or a
 * signal handler: removes the file being written (never one written in
 * place), and no write starts after it. */
void abandon_unfinished_file(void);

/* signals.cpp: what the programs share of their signal handling.
 *
 * The signals that end a program from outside, which it ends by cleanly (the
 * file being written removed, then ended by the same signal). */
constexpr int ENDING_SIGNAL_COUNT = 4;
extern const int ENDING_SIGNALS[ENDING_SIGNAL_COUNT];
void add_ending_signals(sigset_t *set);

/* A signal that is ignored when a program starts stays ignored, after the
 * Unix convention (a shell starts a background job so), whatever handlers a
 * library puts in place meanwhile: note the set before they do, and ignore
 * it again after. SIGXFSZ is always in the set: a write past the file-size
 * limit then fails with EFBIG and is reported as any failed write, instead
 * of ending the process with its file half written. */
void note_signals_ignored_at_start(sigset_t *ignored);
void keep_signals_ignored(const sigset_t *ignored);

/* Ends the process by the signal's default action, so that the parent sees
 * it as such (a shell: 128 + its number). From any thread, and from a
 * signal handler. */
[[noreturn]] void end_by_signal(int sig);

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
int copy_memory_file_into(const char *path, int from, REASON *reason);

#endif
