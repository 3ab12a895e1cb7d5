/* The example job examples/field_trial with predict statements, run through
   the exported functions alone up to the end of the preprocessing: the
   statements are read (a clash of options and a use list naming a data
   variable of no model term are warned about), and a classify naming such a
   variable, or a name that is no variable at all, stops the job. */
#define _DEFAULT_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "../../support/ctest_checks.h"
#include "mivern_api.h"

static int holds(const char *text, const char *piece) {
  if (strstr(text, piece) != NULL) return 1;
  fprintf(stderr, "missing: %s\nin: %s\n", piece, text);
  return 0;
}

/* The example job with `extra` added to its top-level object. */
static char *with(const char *job, const char *extra) {
  const char *end = strrchr(job, '}');
  size_t head = (size_t)(end - job);
  char *text = malloc(head + strlen(extra) + 2);
  memcpy(text, job, head);
  strcpy(text + head, extra);
  strcat(text, "}");
  return text;
}

int main(void) {
  char dir[] = "/tmp/field_trial_predict_XXXXXX";
  if (mkdtemp(dir) == NULL || chdir(dir) != 0) return 2;
  if (symlink(MIVERN_SOURCE_DIR "/examples", "examples") != 0) return 2;

  const char *text = slurp_example("field_trial", "job.json");
  CHECK(text != NULL);
  if (text == NULL) return 1;
  char *job = strdup(text);

  {
    char *full = with(job,
                      ",\"options\": {\"process_stage\": \"preprocess\"},"
                      "\"predict\": [{\"classify\": \"variety\", \"options\": {\"est\": true, \"nonest\": true}},"
                      "{\"classify\": \"variety\", \"use\": \"height\"},"
                      "{\"classify\": \"site\"}]");
    void *h = NULL;
    const int32_t status = process_job(&h, full);
    /* Warnings only: the status is minus the warning type. */
    CHECK(status == -3);
    const char *info = output(&h, "ERROR_INFORMATION");
    CHECK(holds(info, "nonest has been ignored, probably due to duplicate or conflicting values being supplied"));
    CHECK(holds(info, "\"in predict use statement, height is not a term in the model\""));
    CHECK(holds(output(&h, "SCALAR_FINAL_MESSAGE"), "Finished Preprocessing"));
    cmiv_cleanup(&h);
    free(full);
  }

  const char *stops[][2] = {
      {"{\"classify\": \"height\"}", "\"height does not appear in the model\""},
      {"{\"classify\": \"nothing\"}", "\"invalid term supplied in predict classify statement, nothing is unknown\""},
  };
  for (size_t k = 0; k < sizeof stops / sizeof stops[0]; ++k) {
    char extra[512];
    snprintf(extra, sizeof extra, ",\"options\": {\"process_stage\": \"preprocess\"}, \"predict\": [%s]",
             stops[k][0]);
    char *full = with(job, extra);
    void *h = NULL;
    const int32_t status = process_job(&h, full);
    CHECK(status > 0);
    CHECK(holds(output(&h, "ERROR_INFORMATION"), stops[k][1]));
    cmiv_cleanup(&h);
    free(full);
  }

  free(job);
  unlink("field_trial.mip");
  unlink("examples");
  CHECK(chdir("/") == 0);
  rmdir(dir);
  return ctest_result();
}
