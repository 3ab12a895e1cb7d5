/* The example job examples/dyestuff fitted through the exported functions
   alone: a text data file with batch labels, a random batch term, progress
   through the monitor, and the closed-form REML estimates of the balanced
   one-way data read back (ANOVA mean squares: between batches 11271.5 on 5
   df, within 2451.25 on 24 df; batch component (11271.5 - 2451.25) / 5 =
   1764.05; mean 1527.5 with standard error sqrt(11271.5 / 30)). */
#define _XOPEN_SOURCE 700
#define _DEFAULT_SOURCE
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <ftw.h>
#include <unistd.h>

#include "../../support/ctest_checks.h"

static int near(double got, double want, double rel) {
  if (fabs(got - want) <= rel * fabs(want)) return 1;
  fprintf(stderr, "got %.10g, want %.10g\n", got, want);
  return 0;
}

static int remove_entry(const char *path, const struct stat *st, int flag, struct FTW *ftw) {
  (void)st;
  (void)flag;
  (void)ftw;
  return remove(path);
}

/* The passes traced and the reading summary, which reaches the monitor
   with the messages of the set-up ("einfo"). */
static int traces = 0, summary = 0;
static void monitor(int32_t *code, const char *text, int32_t length) {
  *code = 0;
  if (length > 0 && strstr(text, "\"trace\"") != NULL) ++traces;
  if (length > 0 && strstr(text, "\"30 records retained of 30 read\"") != NULL) ++summary;
}

/* Row of the table column `id` whose text cell is `label` (trailing blanks
   ignored) or starts with label + "!"; -1 when there is none. */
static int row_of(void **h, const char *id, const char *label) {
  static char texts[1 << 14];
  int32_t status = -77, nr = 0, ni = 0, nt = (int32_t)sizeof texts;
  cmiv_output_table_data(&status, h, id, (int32_t)strlen(id), NULL, &nr, NULL, &ni, texts, &nt);
  if (status != 0) return -1;
  size_t n = strlen(label);
  int row = 0;
  for (int32_t p = 0; p < nt; ++row) {
    const char *cell = texts + p;
    size_t len = strlen(cell);
    while (len > 0 && cell[len - 1] == ' ') --len;
    if ((len == n || (len > n && cell[n] == '!')) && strncmp(cell, label, n) == 0) return row;
    p += (int32_t)strlen(cell) + 1;
  }
  return -1;
}

static double real_at(void **h, const char *id, int row) {
  double values[64];
  int32_t status = -77, size = 64;
  cmiv_output_real(&status, h, id, (int32_t)strlen(id), values, &size);
  if (status != 0 || row < 0 || row >= size) return NAN;
  return values[row];
}

int main(void) {
  char dir[] = "/tmp/dyestuff_XXXXXX";
  if (mkdtemp(dir) == NULL || chdir(dir) != 0) return 2;
  if (symlink(MIVERN_SOURCE_DIR "/examples", "examples") != 0) return 2;

  const char *job = slurp_example("dyestuff", "job.json");
  CHECK(job != NULL);
  if (job == NULL) return 1;

  void *h = NULL;
  int32_t status = -77;
  cmiv_initialise(&status, &h, "MIV", 3);
  CHECK(status == 0);
  cmiv_register_function(&status, &h, monitor, "MONITOR_FUNCTION", 16);
  CHECK(status == 0);
  cmiv_input_info(&status, &h, job, (int32_t)strlen(job));
  CHECK(status == 0);
  status = -77;
  cmiv_process(&status, &h, "", 0);
  CHECK(status <= 0);
  if (status > 0) fprintf(stderr, "%s\n", output(&h, "ERROR_INFORMATION"));
  CHECK(traces > 0);
  CHECK(summary == 1);

  const int batch = row_of(&h, "TABLE_VARCOMP:LABEL", "batch");
  CHECK(batch == 0 || batch == 1);
  CHECK(near(real_at(&h, "TABLE_VARCOMP:SIGMA", batch), 1764.05, 1e-5));
  CHECK(near(real_at(&h, "TABLE_VARCOMP:SIGMA", 1 - batch), 2451.25, 1e-5));
  const int mu = row_of(&h, "TABLE_SLN:LABEL", "mu");
  CHECK(mu >= 0);
  CHECK(near(real_at(&h, "TABLE_SLN:EFFECT", mu), 1527.5, 1e-5));
  CHECK(near(real_at(&h, "TABLE_SLN:SE", mu), sqrt(11271.5 / 30.0), 1e-5));

  /* -2 LogL of the balanced one-way model without the 2 pi constant:
     a(n-1) ln s2 + (a-1) ln(s2 + n t) + ln(an) + an - 1, a = 6, n = 5. */
  double logl = NAN;
  cmiv_output_real_scalar(&status, &h, "SCALAR_LOGLIK", 13, &logl);
  CHECK(status == 0);
  CHECK(near(logl, -0.5 * (24 * log(2451.25) + 5 * log(11271.5) + log(30.0) + 29), 1e-7));
  cmiv_cleanup(&h);

  /* The folder and the listings the run left in it. */
  unlink("examples");
  CHECK(chdir("/") == 0);
  CHECK(nftw(dir, remove_entry, 8, FTW_DEPTH | FTW_PHYS) == 0);
  return ctest_result();
}
