/* The balanced randomised-block example with its predict statements
   (examples/rcb/job_predict.json) run through the exported functions alone:
   the predicted values of the varieties are their means, each with the
   standard error sqrt((s2_b + s2) / r), estimable; the compact statement's
   overall SED and every SED of the second statement are sqrt(2 s2 / r)
   (r = 4 blocks), with the components read back from TABLE_VARCOMP. */
#define _DEFAULT_SOURCE
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "../../support/ctest_checks.h"
#include "mivern_api.h"

static int close_to(double got, double want, double tol) {
  if (fabs(got - want) <= tol * fabs(want)) return 1;
  fprintf(stderr, "got %.17g, want %.17g\n", got, want);
  return 0;
}

/* The reals of a table column; the count in *n. */
static double *reals(void **h, const char *id, int32_t *n) {
  int32_t status = -77;
  *n = 0;
  cmiv_output_real(&status, h, id, (int32_t)strlen(id), NULL, n);
  double *v = malloc(sizeof(double) * (size_t)(*n > 0 ? *n : 1));
  cmiv_output_real(&status, h, id, (int32_t)strlen(id), v, n);
  CHECK(status == 0);
  return v;
}

int main(void) {
  char dir[] = "/tmp/predictions_ctest_XXXXXX";
  if (mkdtemp(dir) == NULL || chdir(dir) != 0) return 2;
  if (symlink(MIVERN_SOURCE_DIR "/examples", "examples") != 0) return 2;

  /* The variety means of the data file, in the order of first appearance. */
  const char *names[4] = {"Apex", "Brio", "Cara", "Dune"};
  double mean[4] = {0, 0, 0, 0};
  {
    FILE *in = fopen("examples/rcb/rcb.txt", "r");
    CHECK(in != NULL);
    if (in == NULL) return 1;
    char line[256], variety[64];
    int block = 0;
    double y = 0.0;
    CHECK(fgets(line, sizeof line, in) != NULL);
    while (fscanf(in, "%d %63s %lf", &block, variety, &y) == 3)
      for (int v = 0; v < 4; ++v)
        if (strcmp(variety, names[v]) == 0) mean[v] += y / 4.0;
    fclose(in);
  }

  const char *job = slurp_example("rcb", "job_predict.json");
  CHECK(job != NULL);
  if (job == NULL) return 1;
  void *h = NULL;
  int32_t status = process_job(&h, job);
  CHECK(status <= 0);

  int32_t n = 0;
  double *sigma = reals(&h, "TABLE_VARCOMP:SIGMA", &n);
  CHECK(n == 2);
  const double s2b = sigma[0], s2 = sigma[1];
  free(sigma);
  const double se = sqrt((s2b + s2) / 4.0), sed = sqrt(2.0 * s2 / 4.0);

  for (int s = 1; s <= 2; ++s) {
    char id[64];
    snprintf(id, sizeof id, "TABLE_PREDICT_%d:VALUE", s);
    double *value = reals(&h, id, &n);
    CHECK(n == 4);
    for (int v = 0; v < n && v < 4; ++v) CHECK(close_to(value[v], mean[v], 1e-10));
    free(value);
    snprintf(id, sizeof id, "TABLE_PREDICT_%d:SE", s);
    double *error = reals(&h, id, &n);
    CHECK(n == 4);
    for (int v = 0; v < n && v < 4; ++v) CHECK(close_to(error[v], se, 1e-8));
    free(error);
    snprintf(id, sizeof id, "TABLE_PREDICT_%d", s);
    const char *table = output(&h, id);
    CHECK(strstr(table, "\"LABEL_1\"") != NULL && strstr(table, "\"ECODE\"") != NULL);
  }
  /* The first table row by row: the label and code of each. */
  {
    char texts[512];
    double r[16];
    int32_t ints[4], nr = 16, ni = 4, nt = (int32_t)sizeof texts;
    cmiv_output_table_data(&status, &h, "TABLE_PREDICT_1", 15, r, &nr, ints, &ni, texts, &nt);
    CHECK(status == 0);
    /* Each row's reals: the value and its standard error. */
    for (int v = 0; v < 4; ++v) CHECK(close_to(r[2 * v], mean[v], 1e-10) && close_to(r[2 * v + 1], se, 1e-8));
    const char *p = texts;
    for (int v = 0; v < 4 && p < texts + nt; ++v) {
      CHECK(strncmp(p, names[v], 4) == 0);
      p += strlen(p) + 1;
      CHECK(strcmp(p, " E  ") == 0);
      p += strlen(p) + 1;
    }
  }

  double osed = 0.0;
  cmiv_output_real_scalar(&status, &h, "SCALAR_PREDICT_OSED", 19, &osed);
  CHECK(status == 0 && close_to(osed, sed, 1e-8));
  char footnote[128];
  snprintf(footnote, sizeof footnote, "\"overall standard error of difference %.4f\"", sed);
  CHECK(strstr(output(&h, "TABLE_PREDICT_1:FOOTNOTES"), footnote) != NULL);
  snprintf(footnote, sizeof footnote, "\"standard error of difference: min %.4f  mean %.4f  max %.4f\"", sed, sed, sed);
  CHECK(strstr(output(&h, "TABLE_PREDICT_2:FOOTNOTES"), footnote) != NULL);

  /* SED(PV): each value, then its SEDs with the earlier ones. */
  double *packed = reals(&h, "TABLE_PREDICT_SED_2:VALUES", &n);
  CHECK(n == 10);
  for (int i = 0, k = 0; i < 4 && n == 10; ++i) {
    CHECK(close_to(packed[k++], mean[i], 1e-10));
    for (int j = 0; j < i; ++j) CHECK(close_to(packed[k++], sed, 1e-8));
  }
  free(packed);

  cmiv_cleanup(&h);
  unlink("examples");
  CHECK(chdir("/") == 0);
  rmdir(dir);
  return ctest_result();
}
