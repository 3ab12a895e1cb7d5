/* Drives the library through its C interface alone. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../support/ctest_checks.h"
#include "mivern_api.h"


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
      {"{\"type\":\"ainverse\"}", 19, 0}, {"{\"type\": \"miv \"}", 16, 0},
      {"{\"type\":\"none\"}", 15, 1}, {"{not json", 9, 2}, {"{\"kind\":\"MIV\"}", 14, 2},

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
  /* ... also as the variable a new object should replace: nothing is made. */
  CHECK(init(&bogus, "MIV", 3) == 2);
  CHECK(bogus == (void *)foreign);

  /* A pedigree-inverse object without a pedigree: the check's error does not
     stop the run, the empty text that cannot be parsed then does. */
  CHECK(init(&h, "AINV", 4) == 0);
  status = -77;
  cmiv_process(&status, &h, "", 0);
  CHECK(status == 4);
  cmiv_cleanup(&h);
}

static void check_calls(void) {
  void *h = NULL;
  int32_t status = -77;
  char buf[4096];
  int32_t len = (int32_t)sizeof buf;

  /* A model object's check records nothing. */
  CHECK(init(&h, "MIV", 3) == 0);
  cmiv_check(&status, &h, buf, &len);
  CHECK(status == 0);
  CHECK(len == 0);
  cmiv_cleanup(&h);

  /* A pedigree-inverse object without a pedigree: the text is returned only
     into a buffer that holds it whole; its length is returned in any case. */
  CHECK(init(&h, "AINV", 4) == 0);
  len = 0;
  status = -77;
  cmiv_check(&status, &h, buf, &len);
  CHECK(status == 4);
  int32_t needed = len;
  CHECK(needed > 1 && needed < (int32_t)sizeof buf);
  memset(buf, '#', sizeof buf);
  len = needed - 1;
  cmiv_check(&status, &h, buf, &len);
  CHECK(status == 4 && len == needed && buf[0] == '#');
  len = needed;
  cmiv_check(&status, &h, buf, &len);
  CHECK(status == 4 && len == needed);
  CHECK(buf[needed - 1] == '\0' && (int32_t)strlen(buf) == needed - 1);
  CHECK(strstr(buf, "no information on the pedigree has been supplied") != NULL);
  CHECK(strstr(buf, "\"error_information\"") != NULL);
  cmiv_cleanup(&h);

  /* An invalid handle gives status 1 and no text. */
  len = 10;
  cmiv_check(&status, &h, buf, &len);
  CHECK(status == 1 && len == 0);
}

static int32_t process(void **h, const char *options) {
  int32_t status = -77;
  cmiv_process(&status, h, options, (int32_t)strlen(options));
  return status;
}

static int32_t input(void **h, const char *text) {
  int32_t status = -77;
  cmiv_input_info(&status, h, text, (int32_t)strlen(text));
  return status;
}

/* The object's ERROR_INFORMATION text (to be freed), NULL when unreadable. */
static char *error_information(void **h) {
  int32_t status = -77, len = 0;
  cmiv_output_json(&status, h, "ERROR_INFORMATION", 17, NULL, &len);
  if (len < 1) return NULL;
  char *text = calloc((size_t)len, 1);
  if (text == NULL) return NULL;
  cmiv_output_json(&status, h, "ERROR_INFORMATION", 17, text, &len);
  if (status != 0) {
    free(text);
    return NULL;
  }
  return text;
}

/* The object's error information holds the text. */
static int reported(void **h, const char *text) {
  char *info = error_information(h);
  const int found = info != NULL && strstr(info, text) != NULL;
  if (!found) fprintf(stderr, "not reported: %s\n%s\n", text, info ? info : "(no information)");
  free(info);
  return found;
}

/* The status of each kind of outcome, through the exports alone. */
static void statuses(void) {
  void *h = NULL;

  /* No variable to receive the handle: nothing is made. */
  int32_t status = -77;
  cmiv_initialise(&status, NULL, "MIV", 3);
  CHECK(status == 2);

  /* 0: a call without messages. */
  CHECK(init(&h, "MIV", 3) == 0);
  CHECK(input(&h, "{\"model\": {\"fixed\": \"x\"}, \"options\": {\"a\": 1}}") == 0);
  CHECK(input(&h, "{\"options\": {\"b\": 2}}") == 0);

  /* 4: processing stops with an error (the job has a model but no data);
     a job text that does not parse, or is not a JSON object, stops it too. */
  const char *no_data = "\"missing key TOP_LEVEL.dataset\"";
  CHECK(process(&h, "") == 4);
  CHECK(reported(&h, no_data));
  CHECK(process(&h, "   ") == 4);
  CHECK(reported(&h, no_data));
  CHECK(process(&h, "{\"title\": \"run 2\"}") == 4);
  CHECK(reported(&h, no_data));
  CHECK(process(&h, "{\"title\": ") == 4);
  CHECK(reported(&h, "\"the following error was thrown by the JSON library\""));
  CHECK(reported(&h, "\"JSON error occurred in the additional JSON file\""));
  CHECK(process(&h, "[1, 2]") == 4);
  CHECK(reported(&h, "\"a job text must hold a JSON object, this one holds a JSON array\""));
  CHECK(reported(&h, "\"JSON error occurred in the additional JSON file\""));
  CHECK(input(&h, "[\"not\", \"an object\"]") == 0);
  CHECK(process(&h, "") == 4);
  CHECK(reported(&h, "\"JSON error occurred in the 3rd stored JSON file\""));

  /* The text ends at the first NUL within its length. */
  status = -77;
  cmiv_process(&status, &h, "{}\0{broken", 10);
  CHECK(status == 4);
  cmiv_cleanup(&h);

  /* 999: an internal message that stops the call. */
  CHECK(init(&h, "AINV", 4) == 0);
  const double m[2] = {1.0, 2.0};
  const char *d = "{\"number_of_observations\": 2, \"variables\": [{\"name\": \"a\"}]}";
  status = -77;
  cmiv_input_real_2d(&status, &h, d, (int32_t)strlen(d), m, 2, 1);
  CHECK(status == 999);

  /* 1: the handle leads to no object the call serves; 2: see type_words. */
  cmiv_cleanup(&h);
  CHECK(process(&h, "") == 1);
}

int main(void) {
  type_words();
  statuses();
  check_calls();
  handles();
  return ctest_result();
}
