/* SPDX-License-Identifier: MIT */
/* What the live view module (libtarnix_simview) exports for the simulator, which loads it
 * (simview_Start), and for the tool. Not part of the simulator's public API: the module
 * and the simulator are built together. */
#ifndef TARNIX_VIEW_HOOK_API_H
#define TARNIX_VIEW_HOOK_API_H

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The module's file: beside libtarnix_sim in the build tree, in TARNIX_VIEW_MODULE_DIR
 * below it when installed. */
#define TARNIX_VIEW_MODULE "libtarnix_simview.so"
#ifndef TARNIX_VIEW_MODULE_DIR
#define TARNIX_VIEW_MODULE_DIR "tarnix-sim"
#endif

/* What a served board runs commands with: the tool's side. */
typedef struct SIMVIEW_Output {
  void* sink;
  /* stream 1 is the command's standard output, 2 its standard error */
  void (*write)(void* sink, int stream, const char* data, size_t n);
  /* True once the command's client has gone: the command should stop as at Ctrl-C. Any
   * thread may poll it. */
  bool (*cancelled)(void* sink);
} SIMVIEW_Output;
typedef struct SIMVIEW_Board {
  /* Runs one command (argc words without the program name) with `input` as its standard
   * input; its output goes to `out` as it comes. Returns the exit status. */
  int (*run)(void* ctx, const char* const* argv, size_t argc, const char* input, size_t input_len,
             const SIMVIEW_Output* out);
  /* Polled on the board's thread: true ends tarnix_view_RunBoard. */
  bool (*should_stop)(void* ctx);
  void* ctx;
} SIMVIEW_Board;

typedef struct SIMVIEW_Config {
  const char* listen; /* "HOST:PORT" */
  const char* token;  /* null or "" for none; required for a non-loopback host */
  /* The simulator's: asks the board owner's thread, from any thread, to call
   * tarnix_view_Service at its next access. */
  void (*request)(void);
} SIMVIEW_Config;

/* Starts serving the page. False with the reason in `why` (up to `why_len` bytes). One
 * view per process. */
bool tarnix_view_Start(const SIMVIEW_Config* config, char* why, size_t why_len);
/* On the board owner's thread, at an access after config->request: takes the snapshot
 * and applies the scene changes the pages asked for. */
void tarnix_view_Service(void);
/* Holds the board on the calling thread, which then owns it: serves the command endpoint
 * and runs the commands that come, keeps virtual time with wall time in between and while
 * they run, until should_stop. */
void tarnix_view_RunBoard(const SIMVIEW_Board* board);
/* One request to a served board at `address` (HOST:PORT) with `token` (null for none):
 * POSTs `body` to `path` and hands each line of the reply to `on_line` as it comes.
 * Returns the HTTP status, or -1 when the server cannot be reached (the reason in `why`). */
int tarnix_view_Request(const char* address, const char* token, const char* path, const char* body,
                        size_t body_len, void (*on_line)(void* ctx, const char* line, size_t n),
                        void* ctx, char* why, size_t why_len);
/* Stops serving; waits for the server's threads to end. */
void tarnix_view_Stop(void);

#ifdef __cplusplus
}
#endif

#endif /* TARNIX_VIEW_HOOK_API_H */
