/* The benchmark's child processes: one operation of ours per process, so that
 * it is measured the way the reference tools are. */
#ifndef PIXSCOPE_BENCH_WORKER_H
#define PIXSCOPE_BENCH_WORKER_H

/* Exit status of a worker whose reader gave NULL. */
const int WORKER_NULL_RESULT = 3;

/* pixscope_bench --worker OP ARGS...; prints "SETUP_MS OP_MS" (CPU time) on
 * success:
 *    load_jpeg FILE | load_raw FILE | fread FILE
 *    save_jpeg W H OUT      (the bitmap is drawn first: that is the setup)
 *    raw_vs_fread FILE REPS (in-process medians of both, alternating)
 */
int run_worker(int argc, char **argv);

#endif
