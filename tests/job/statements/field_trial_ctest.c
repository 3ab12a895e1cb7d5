/* The example job examples/field_trial run through the exported functions
   alone: its CSV data file read with a header line, a text label factor, a
   scaling transformation, a drop condition and a missing value; the listing
   of the transformed records; and the fit of the records with a response
   run to the end. */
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

int main(void) {
  /* A folder of its own, where the run writes its listing, with the
     examples reachable by the paths the job names. */
  char dir[] = "/tmp/field_trial_XXXXXX";
  if (mkdtemp(dir) == NULL || chdir(dir) != 0) return 2;
  if (symlink(MIVERN_SOURCE_DIR "/examples", "examples") != 0) return 2;

  const char *job = slurp_example("field_trial", "job.json");
  CHECK(job != NULL);
  if (job == NULL) return 1;

  void *h = NULL;
  int32_t status = -77;
  cmiv_initialise(&status, &h, "MIV", 3);
  CHECK(status == 0);
  cmiv_input_info(&status, &h, job, (int32_t)strlen(job));
  CHECK(status == 0);
  status = -77;
  cmiv_process(&status, &h, "", 0);
  /* Processed: the status is minus the type of the gravest message kept. */
  CHECK(status <= 0);

  const char *info = output(&h, "ERROR_INFORMATION");
  /* Nine records read: one dropped by height < 0, one kept with its yield
     missing, which the design matrix leaves out; mu and three varieties
     dense, three sites sparse. */
  CHECK(holds(info, "\"reading examples/field_trial/field.csv as FREE FORMAT skipping 1 lines\""));
  CHECK(holds(info, "\"use the 'D *' directive to discard ONLY records containing the missing value and\""));
  CHECK(holds(info, "\"transformed data will be written to field_trial.mip\""));
  CHECK(holds(info, "\"8 records retained of 9 read\""));
  CHECK(holds(info, "\"1 analysis records were dropped because the response variable was missing\""));
  CHECK(holds(info, "\"forming 7 equations: 4 dense\""));
  CHECK(!strstr(info, "the equations of the fit are not described"));
  CHECK(!strstr(info, "is not connected to the fit"));

  /* The fit converges over the 7 design rows; the fitted values list all 8
     records under their own numbers, the fourth (no response) with the
     missing-value mark. */
  CHECK(holds(output(&h, "SCALAR_FINAL_MESSAGE"), "\"LogL Converged\""));
  CHECK(holds(output(&h, "TABLE_YHT:ID"), "8"));
  CHECK(!strstr(output(&h, "TABLE_YHT:ID"), "9"));
  CHECK(holds(output(&h, "TABLE_YHT:YHAT"), "-1e-37"));

  /* The kept records after the transformations: labels by name, yield times
     2.5, "*" for the missing value. */
  const char *mip = slurp("field_trial.mip");
  CHECK(mip != NULL);
  if (mip != NULL) {
    CHECK(strcmp(mip,
                 "North,1,102,10.5\nNorth,2,98,12.25\nSouth,1,110,12.75\nSouth,2,105,*\nSouth,3,99,11\n"
                 "East,1,95,9.5\nEast,2,101,11.5\nEast,3,97,10\n") == 0);
  }
  cmiv_cleanup(&h);

  unlink("field_trial.mip");
  unlink("examples");
  CHECK(chdir("/") == 0);
  rmdir(dir);
  return ctest_result();
}
