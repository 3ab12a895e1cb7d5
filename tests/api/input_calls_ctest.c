/* The input calls of the three object kinds, driven through the shared
   library alone: their statuses, and what the objects keep as their dumps
   show it. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "../support/ctest_checks.h"
#include "mivern_api.h"


static int32_t len(const char *s) { return (int32_t)strlen(s); }

static void *make(const char *word) {
  void *h = NULL;
  int32_t status = -77;
  cmiv_initialise(&status, &h, word, len(word));
  CHECK(status == 0 && h != NULL);
  return h;
}

static int32_t info(void **h, const char *text) {
  int32_t status = -77;
  cmiv_input_info(&status, h, text, len(text));
  return status;
}

static int32_t real_2d(void **h, const char *description, const double *data, int32_t rows, int32_t cols) {
  int32_t status = -77;
  cmiv_input_real_2d(&status, h, description, len(description), data, rows, cols);
  return status;
}

static int32_t reg(void **h, cmiv_monitor_function f, const char *name) {
  int32_t status = -77;
  cmiv_register_function(&status, h, f, name, len(name));
  return status;
}

/* True when the object's messages (those of the last call that recorded any)
   hold the text. */
static int messages_hold(void **h, const char *text) {
  static char buffer[1 << 16];
  int32_t size = (int32_t)sizeof buffer;
  int32_t status = -77;
  cmiv_output_json(&status, h, "ERROR_INFORMATION", 17, buffer, &size);
  if (status != 0 || size <= 0) return 0;
  if (strstr(buffer, text) != NULL) return 1;
  fprintf(stderr, "not among the messages: %s\n%s\n", text, buffer);
  return 0;
}

static void monitor(int32_t *code, const char *text, int32_t text_length) {
  (void)text;
  (void)text_length;
  *code = 0;
}

/* True when the needles occur in the haystack in the order given. */
static int in_order(const char *hay, const char *const *needles, int n) {
  const char *at = hay;
  for (int i = 0; i < n; ++i) {
    const char *p = at ? strstr(at, needles[i]) : NULL;
    if (!p) {
      fprintf(stderr, "not found in order: %s\n", needles[i]);
      return 0;
    }
    at = p + strlen(needles[i]);
  }
  return 1;
}

static void model_object(void) {
  void *h = make("MIV");

  /* Job texts accumulate in order; a length that runs past a NUL stops there. */
  CHECK(info(&h, "{\"model\": \"yield ~ variety\"}") == 0);
  int32_t status = -77;
  cmiv_input_info(&status, &h, "{\"part\": 2}\0{\"lost\": 1}", 24);
  CHECK(status == 0);
  /* API options moved out of the job options: stored as rewritten. */
  CHECK(info(&h, "{\"options\": {\"tmp_file_root\": \"run_a\", \"maxit\": 4}}") == 0);
  /* API options in error: an error that stops the call; the text is not kept. */
  CHECK(info(&h, "{\"api_options\": {\"debug_level\": \"high\"}, \"marker\": \"refused\"}") == 4);
  CHECK(messages_hold(&h, "invalid value supplied, was expecting an integer scalar"));
  CHECK(info(&h, "{broken") == 4);
  CHECK(messages_hold(&h, "the following error was thrown by the JSON library"));

  char *dump = stdout_of(cmiv_dump, &h);
  CHECK(dump != NULL);
  if (dump) {
    const char *order[] = {"MIV object ...", "run_a", "JSON file 1", "yield ~ variety", "JSON file 2",
                           "\"part\": 2", "JSON file 3", "api_options", "... MIV object"};
    CHECK(in_order(dump, order, 9));
    CHECK(strstr(dump, "lost") == NULL);
    CHECK(strstr(dump, "refused") == NULL);
    CHECK(strstr(dump, "broken") == NULL);
    CHECK(strstr(dump, "JSON file 4") == NULL);
    free(dump);
  }

  /* Matrices: accepted when they hold what the description says; refused
     (and not read) when null, of a count below 1, or too small. */
  static const double m[6] = {1, 2, 3, 4, 5, 6};
  const char *d = "{\"name\": \"trial\", \"number_of_observations\": 3, \"number_of_variables\": 2}";
  CHECK(real_2d(&h, d, m, 3, 2) == 0);
  CHECK(real_2d(&h, "{\"dataset\": {\"number_of_observations\": 2, \"variables\": [{\"name\": \"a\"}]}}", m, 2, 3) ==
        0);
  CHECK(real_2d(&h, d, m, 3, 1) == 4);
  CHECK(messages_hold(&h, "supplied data is too small, it is (3 x 1), was expecting at least (3 x 2)"));
  CHECK(real_2d(&h, d, NULL, 3, 2) == 4);
  CHECK(messages_hold(&h, "no data supplied, the address of the matrix is null"));
  CHECK(real_2d(&h, d, m, -3, 2) == 4);
  CHECK(messages_hold(&h, "invalid size of the supplied data (-3 x 2)"));
  CHECK(real_2d(&h, d, m, 3, 0) == 4);
  CHECK(messages_hold(&h, "invalid size of the supplied data (3 x 0)"));
  CHECK(real_2d(&h, d, m, 2147483647, 2147483647) == 0); /* never read beyond 3 x 2 */
  CHECK(real_2d(&h, "{\"name\": \"x\"}", m, 3, 2) == 4);
  CHECK(messages_hold(&h, "supplied JSON does not describe a dataset"));

  /* The monitor callback: the name compared in capitals. */
  CHECK(reg(&h, monitor, "monitor_function") == 0);
  CHECK(reg(&h, monitor, "MONITOR_FUNCTION  ") == 0);
  CHECK(reg(&h, monitor, "Monitor") == 4);
  CHECK(messages_hold(&h, "MONITOR is an unknown function type"));
  CHECK(messages_hold(&h, "CMIV_REGISTER_FUNCTION"));
  CHECK(reg(&h, NULL, "MONITOR_FUNCTION") == 0);
  /* A call without messages leaves the object's messages as they were. */
  CHECK(messages_hold(&h, "MONITOR is an unknown function type"));

  cmiv_cleanup(&h);
  CHECK(h == NULL);
}

static void model_object_input_json_switch(void) {
  void *h = make("MIVERN");
  /* debug_level 16 (INPUT_JSON) in the very text prints that text. */
  static const char *text = "{\"api_options\": {\"debug_level\": 16}, \"job\": \"printed\"}";
  char path[] = "/tmp/mivern_ctest_XXXXXX";
  int fd = mkstemp(path);
  CHECK(fd >= 0);
  if (fd < 0) return;
  fflush(stdout);
  int saved = dup(1);
  dup2(fd, 1);
  int32_t s1 = info(&h, text);
  static const double m[2] = {1, 2};
  int32_t s2 = real_2d(&h, "{\"name\": \"described\", \"number_of_observations\": 2, \"number_of_variables\": 1}", m,
                       2, 1);
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  char out[4096] = {0};
  lseek(fd, 0, SEEK_SET);
  ssize_t n = read(fd, out, sizeof out - 1);
  close(fd);
  unlink(path);
  CHECK(s1 == 0 && s2 == 0);
  CHECK(n > 0);
  CHECK(strstr(out, "\"printed\"") != NULL);
  CHECK(strstr(out, "\"described\"") != NULL);
  cmiv_cleanup(&h);
}

static void pedigree_inverse_object(void) {
  void *h = make("AINV");
  CHECK(info(&h, "{\"pedigree\": \"first\"}") == 0);
  CHECK(info(&h, "{\"pedigree\": \"second\"}") == 0);
  char *dump = stdout_of(cmiv_dump, &h);
  CHECK(dump != NULL);
  if (dump) {
    /* The stored text alone. */
    const char *order[] = {"JSON file", "second"};
    CHECK(in_order(dump, order, 2));
    CHECK(strstr(dump, "first") == NULL);
    CHECK(strstr(dump, "no information available") == NULL);
    free(dump);
  }

  /* A matrix is an internal error (999); a function an error that stops (4). */
  static const double m[1] = {1};
  CHECK(real_2d(&h, "{\"number_of_observations\": 1, \"number_of_variables\": 1}", m, 1, 1) == 999);
  CHECK(messages_hold(&h, "an ainv object does not take any 2D reall arrays"));
  CHECK(reg(&h, monitor, "MONITOR_FUNCTION") == 4);
  CHECK(messages_hold(&h, "it is not valid to register a function to a handle holding an ainv object"));

  /* Now the pedigree is there, the check has nothing to report. */
  char buf[256];
  int32_t buflen = (int32_t)sizeof buf;
  int32_t status = -77;
  cmiv_check(&status, &h, buf, &buflen);
  CHECK(status == 0 && buflen == 0);
  cmiv_cleanup(&h);
}

static void general_information_object(void) {
  /* Not served by the input calls: status 1, nothing stored, nothing dumped. */
  void *h = make("GENERAL_INFO");
  static const double m[1] = {1};
  CHECK(info(&h, "{}") == 1);
  CHECK(real_2d(&h, "{\"number_of_observations\": 1, \"number_of_variables\": 1}", m, 1, 1) == 1);
  CHECK(reg(&h, monitor, "MONITOR_FUNCTION") == 1);
  {
    /* The messages of those calls were dropped, not kept by this object. */
    char buffer[4096];
    int32_t size = (int32_t)sizeof buffer;
    int32_t status = -77;
    cmiv_output_json(&status, &h, "ERROR_INFORMATION", 17, buffer, &size);
    CHECK(status == 0 && size > 0 && strstr(buffer, "invalid handle") == NULL);
  }
  char *dump = stdout_of(cmiv_dump, &h);
  CHECK(dump && strstr(dump, "invalid handle for HND, type = 999") != NULL);
  free(dump);
  cmiv_cleanup(&h);

  /* A NULL handle, and a released one. */
  CHECK(info(&h, "{}") == 1);
  void *stale = make("MIV");
  void *copy = stale;
  cmiv_cleanup(&stale);
  CHECK(info(&copy, "{}") == 1);
  CHECK(reg(&copy, monitor, "MONITOR_FUNCTION") == 1);
}

int main(void) {
  model_object();
  model_object_input_json_switch();
  pedigree_inverse_object();
  general_information_object();
  return ctest_result();
}
