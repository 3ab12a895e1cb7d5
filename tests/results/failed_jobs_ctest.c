/* Jobs that are wrong, run through the exported functions alone: each gives
   its message and a non-zero status, and leaves no table behind that a host
   could mistake for a result. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mivern_api.h"

/* Runs a table of faulty jobs through the exported calls and counts failed checks instead of
   stopping, so one bad case does not hide the next. For each case main opens a fresh handle, feeds
   in the job, processes it, then reads messages and table names back through output. Those reads
   share one static buffer, so a returned text holds only until the next read. The final count
   decides the exit code. */
static int failures = 0;
#define CHECK(cond, name)                                                                   \
  do {                                                                                      \
    if (!(cond)) {                                                                          \
      ++failures;                                                                           \
      fprintf(stderr, "%s:%d: %s: check failed: %s\n", __FILE__, __LINE__, name, #cond);    \
    }                                                                                       \
  } while (0)

static char buffer[1 << 17];

/* Emptying the buffer first means a call that writes nothing yields "" and not the previous text.
   The call's status is dropped, so callers judge by the text alone. */
static const char *output(void **h, const char *id) {
  int32_t status = -77;
  int32_t length = (int32_t)sizeof buffer;
  buffer[0] = '\0';
  cmiv_output_json(&status, h, id, (int32_t)strlen(id), buffer, &length);
  return buffer;
}

/* Adjacent literals are joined at compile time, so MIVERN_SOURCE_DIR must itself expand to a
   string literal. */
#define DYESTUFF "\"data_file\": {\"name\": \"" MIVERN_SOURCE_DIR "/examples/dyestuff/dyestuff.txt\", \"skip\": 1}"
#define DYESTUFF_VARIABLES \
  "\"dataset\": {\"variables\": [{\"name\": \"batch\", \"field_type\": \"vt_string_factor\"}, {\"name\": \"yield\"}]}"

struct failure_case {
  const char *name;
  const char *job;
  const char *message; /* a message of the run, whole */
  int terminated;      /* the status is positive (processing stopped) */
};

static const struct failure_case cases[] = {
    {"response not in the data",
     "{" DYESTUFF ", " DYESTUFF_VARIABLES ", \"model\": {\"response\": \"weight\", \"fixed\": \"mu\", \"random\": \"batch\"}}",
     "\"the response variable, weight, is unknown\"", 1},
    {"term not in the data",
     "{" DYESTUFF ", " DYESTUFF_VARIABLES
     ", \"model\": {\"response\": \"yield\", \"fixed\": \"mu\", \"random\": \"batch + lot\"}}",
     "\"unknown term (lot) in the model\"", 1},
    {"data file missing",
     "{\"data_file\": {\"name\": \"" MIVERN_SOURCE_DIR "/examples/dyestuff/nothing.txt\"}, " DYESTUFF_VARIABLES
     ", \"model\": {\"response\": \"yield\", \"fixed\": \"mu\", \"random\": \"batch\"}}",
     "\"unable to open file " MIVERN_SOURCE_DIR "/examples/dyestuff/nothing.txt for reading\"", 1},
};

int main(void) {
  for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    const struct failure_case *c = &cases[k];
    void *h = NULL;
    int32_t status = -77;
    cmiv_initialise(&status, &h, "MIV", 3);
    cmiv_input_info(&status, &h, c->job, (int32_t)strlen(c->job));
    /* The job must be accepted here: the fault has to surface in processing, not in reading. */
    CHECK(status == 0, c->name);
    /* Zero satisfies neither branch of the check below, so a process call that left status
       untouched would be caught. */
    status = 0;
    cmiv_process(&status, &h, "", 0);
    CHECK(c->terminated ? status > 0 : status < 0, c->name);
    const char *info = output(&h, "ERROR_INFORMATION");
    if (strstr(info, c->message) == NULL) {
      /* A string literal is never null, so its negation is 0 and this check fails whenever
         reached, printing the text as the reason. */
      CHECK(!"message given", c->name);
      fprintf(stderr, "missing: %s\nin: %s\n", c->message, info);
    }
    /* No result tables of a fit; none that stands half-filled. */
    const char *available = output(&h, "AVAILABLE_OUTPUT");
    /* The list has overwritten the buffer, so info no longer holds the messages. */
    CHECK(strstr(available, "TABLE_VARCOMP") == NULL, c->name);
    CHECK(strstr(available, "TABLE_SLN") == NULL, c->name);
    CHECK(strstr(available, "TABLE_WALD") == NULL, c->name);
    int32_t st = -77, length = (int32_t)sizeof buffer;
    cmiv_output_json(&st, &h, "SCALAR_LOGLIK", 13, buffer, &length);
    CHECK(st == 4, c->name);
    cmiv_cleanup(&h);
  }
  if (failures > 0) fprintf(stderr, "%d check(s) failed\n", failures);
  return failures == 0 ? 0 : 1;
}
