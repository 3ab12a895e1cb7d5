/* What the C programs that drive the library through its exports alone
   share: checks that count and report their failures with their place, the
   exit status they make, and the JSON text of an output item. */
#ifndef MIVERN_TESTS_SUPPORT_CTEST_CHECKS_H
#define MIVERN_TESTS_SUPPORT_CTEST_CHECKS_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "mivern_api.h"

static int failures = 0;
static int checks = 0;
#define CHECK(cond)                                                            \
  do {                                                                         \
    ++checks;                                                                  \
    if (!(cond)) {                                                             \
      ++failures;                                                              \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
    }                                                                          \
  } while (0)

/* The counts of the checks, and the program's exit status: 0 when every
   check passed. */
static inline int ctest_result(void) {
  printf("%d passed, %d failed\n", checks - failures, failures);
  return failures == 0 ? 0 : 1;
}

/* The text of the last output item read; the next read overwrites it. */
static char ctest_buffer[1 << 16];

/* The JSON text of an output item, or "" when it cannot be read (the status
   and the handler's answer are then reported). */
static inline const char *output(void **h, const char *id) {
  int32_t status = -77;
  int32_t length = (int32_t)sizeof ctest_buffer;
  ctest_buffer[0] = '\0';
  cmiv_output_json(&status, h, id, (int32_t)strlen(id), ctest_buffer, &length);
  if (status != 0) fprintf(stderr, "%s: status %d\n%s\n", id, (int)status, ctest_buffer);
  return ctest_buffer;
}

/* The whole of a file (up to 64 KiB), or NULL; the next call overwrites it. */
static inline char *slurp(const char *path) {
  FILE *f = fopen(path, "rb");
  if (f == NULL) return NULL;
  static char text[1 << 16];
  size_t n = fread(text, 1, sizeof text - 1, f);
  text[n] = '\0';
  fclose(f);
  return text;
}

/* The job file FILE of examples/FOLDER as a job run from the top of the
   repository: the example names its data file relative to its own folder,
   the name handed in is prefixed with examples/FOLDER/. */
static inline char *slurp_example(const char *folder, const char *file) {
  char path[512];
  snprintf(path, sizeof path, "examples/%s/%s", folder, file);
  const char *text = slurp(path);
  if (text == NULL) return NULL;
  static char job[1 << 16];
  const char *key = "\"data_file\": {\"name\": \"";
  const char *at = strstr(text, key);
  if (at == NULL) return NULL;
  const size_t head = (size_t)(at - text) + strlen(key);
  snprintf(job, sizeof job, "%.*sexamples/%s/%s", (int)head, text, folder, text + head);
  return job;
}

/* A model object made and handed the job text, then processed: the status
   of the processing call (its steps before are checked), the handle left
   open. */
static inline int32_t process_job(void **h, const char *job) {
  int32_t status = -77;
  cmiv_initialise(&status, h, "MIV", 3);
  CHECK(status == 0);
  cmiv_input_info(&status, h, job, (int32_t)strlen(job));
  CHECK(status == 0);
  status = -77;
  cmiv_process(&status, h, "", 0);
  return status;
}

/* What one call writes on standard output (file descriptor 1), as a string
   the caller frees. */
static inline char *stdout_of(void (*call)(void **), void **h) {
  char path[] = "/tmp/mivern_ctest_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return NULL;
  fflush(stdout);
  int saved = dup(1);
  dup2(fd, 1);
  call(h);
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  off_t size = lseek(fd, 0, SEEK_END);
  char *text = calloc((size_t)size + 1, 1);
  lseek(fd, 0, SEEK_SET);
  if (text && size > 0 && read(fd, text, (size_t)size) != size) text[0] = '\0';
  close(fd);
  unlink(path);
  return text;
}

#endif
