/* Drives the library through its C interface alone. */
#include <stdio.h>
#include <string.h>

#include "mivern_api.h"

static int failures = 0;
static int checks = 0;
#define CHECK(cond)                                                   \
  do {                                                                \
    ++checks;                                                         \
    if (!(cond)) {                                                    \
      ++failures;                                                     \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
    }                                                                 \
  } while (0)

static int32_t init(void **h, const char *word, int32_t len) {
  int32_t status = -77;
  cmiv_initialise(&status, h, word, len);
  return status;
}

static void type_words(void) {
  struct {
    const char *word;
    int32_t len;
    int32_t status;
  } cases[] = {
      {"", 0, 0},      {"miv", 3, 0},         {"MIVERN", 6, 0},  {"MIV ", 4, 0}, {" MIV", 4, 1},
      {"MIV\0X", 5, 0}, {"\0MIV", 4, 1},      {"ainv", 4, 0},    {"AINVERSE", 8, 0},
      {"general_info", 12, 0}, {"", -1, 1},   {"MIVX", 4, 1},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    void *h = NULL;
    int32_t st = init(&h, cases[i].word, cases[i].len);
    if (st != cases[i].status) fprintf(stderr, "type word case %zu gave %d\n", i, (int)st);
    CHECK(st == cases[i].status);
    CHECK((st == 0) == (h != NULL));
    cmiv_cleanup(&h);
    CHECK(h == NULL);
  }
}

static void handles(void) {
  int32_t status = -77;
  void *h = NULL;

  /* A NULL handle is no object: status 1. */
  cmiv_process(&status, &h, "", 0);
  CHECK(status == 1);

  /* A general-information handle is not served by process. */
  CHECK(init(&h, "GENERAL_INFO", 12) == 0);
  status = -77;
  cmiv_process(&status, &h, "", 0);
  CHECK(status == 1);

  /* A second initialise on the same variable replaces the object. */
  void *first = h;
  CHECK(init(&h, "MIV", 3) == 0);
  CHECK(h != NULL);
  (void)first;

  /* A released handle copied before the release is refused, never used. */
  void *stale = h;
  cmiv_cleanup(&h);
  CHECK(h == NULL);
  status = -77;
  cmiv_process(&status, &stale, "", 0);
  CHECK(status == 1);
  cmiv_cleanup(&h); /* harmless twice */
  CHECK(h == NULL);

  /* A pointer the library never made is refused. */
  long foreign[4] = {0, 0, 0, 0};
  void *bogus = foreign;
  status = -77;
  cmiv_process(&status, &bogus, "", 0);
  CHECK(status == 1);
  cmiv_cleanup(&bogus);
  CHECK(bogus == (void *)foreign);

  /* A pedigree-inverse object without a pedigree: an error that does not stop. */
  CHECK(init(&h, "AINV", 4) == 0);
  status = -77;
  cmiv_process(&status, &h, "", 0);
  CHECK(status == -4);
  cmiv_cleanup(&h);
}

int main(void) {
  type_words();
  handles();
  printf("%d passed, %d failed\n", checks - failures, failures);
  return failures == 0 ? 0 : 1;
}
