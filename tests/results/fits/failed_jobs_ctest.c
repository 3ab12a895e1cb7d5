/* Jobs that are wrong, run through the exported functions alone.  A job that
   cannot be fitted gives its message and a positive status, and leaves no
   table behind that a host could mistake for a result.  A job that is fitted
   but ends short of a clean finish (the iteration limit, a singular
   average-information matrix, a factor with one level) gives its message and
   a negative status, and its result tables are whole: every row labelled and
   every value a number. */
#define _XOPEN_SOURCE 700
#define _DEFAULT_SOURCE
#include <ftw.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "mivern_api.h"

static int failures = 0;
#define CHECK(cond, name)                                                                   \
  do {                                                                                      \
    if (!(cond)) {                                                                          \
      ++failures;                                                                           \
      fprintf(stderr, "%s:%d: %s: check failed: %s\n", __FILE__, __LINE__, name, #cond);    \
    }                                                                                       \
  } while (0)

static char buffer[1 << 17];

static const char *output(void **h, const char *id) {
  int32_t status = -77;
  int32_t length = (int32_t)sizeof buffer;
  buffer[0] = '\0';
  cmiv_output_json(&status, h, id, (int32_t)strlen(id), buffer, &length);
  return buffer;
}

#define DYESTUFF "\"data_file\": {\"name\": \"" MIVERN_SOURCE_DIR "/examples/dyestuff/dyestuff.txt\", \"skip\": 1}"
#define DYESTUFF_VARIABLES \
  "\"dataset\": {\"variables\": [{\"name\": \"batch\", \"field_type\": \"vt_string_factor\"}, {\"name\": \"yield\"}]}"
/* The yields again with two more label columns, written by main into the
   folder the jobs run in: lot repeats the batch label (a second random term
   that is the same factor), site holds one label for every record. */
#define WIDER                                                                                                  \
  "\"data_file\": {\"name\": \"wider.txt\", \"skip\": 1}, \"dataset\": {\"variables\": [{\"name\": \"batch\", " \
  "\"field_type\": \"vt_string_factor\"}, {\"name\": \"yield\"}, {\"name\": \"lot\", \"field_type\": "           \
  "\"vt_string_factor\"}, {\"name\": \"site\", \"field_type\": \"vt_string_factor\"}]}"

/* The notice of a singular average-information matrix and its continuation. */
#define AI_SINGULAR                                                                                         \
  "\"1 singularities appeared in Average Information matrix, this could be a problem of scale or a problem " \
  "with the model\""
#define AI_SINGULAR_ADVICE                                                                                   \
  "\"it is preferable to revise the model to remove the singularity, you can specify the aisingularities " \
  "option to force the job to continue\""
#define AI_ABORTED "iteration aborted because of singularities in AI matrix"

struct failure_case {
  const char *name;
  const char *job;
  const char *message; /* a message of the run, whole */
  const char *second;  /* another one, or NULL */
  int status;          /* of the processing call */
  /* For a run that reports results: the rows of TABLE_VARCOMP, the final
     message and the convergence flag.  0 rows: no results at all. */
  int components;
  const char *final_message;
  int flag;
};

static const struct failure_case cases[] = {
    {"response not in the data",
     "{" DYESTUFF ", " DYESTUFF_VARIABLES ", \"model\": {\"response\": \"weight\", \"fixed\": \"mu\", \"random\": \"batch\"}}",
     "\"the response variable, weight, is unknown\"", NULL, 4, 0, NULL, 0},
    {"term not in the data",
     "{" DYESTUFF ", " DYESTUFF_VARIABLES
     ", \"model\": {\"response\": \"yield\", \"fixed\": \"mu\", \"random\": \"batch + lot\"}}",
     "\"unknown term (lot) in the model\"", NULL, 4, 0, NULL, 0},
    {"data file missing",
     "{\"data_file\": {\"name\": \"" MIVERN_SOURCE_DIR "/examples/dyestuff/nothing.txt\"}, " DYESTUFF_VARIABLES
     ", \"model\": {\"response\": \"yield\", \"fixed\": \"mu\", \"random\": \"batch\"}}",
     "\"unable to open file " MIVERN_SOURCE_DIR "/examples/dyestuff/nothing.txt for reading\"", NULL, 4, 0, NULL, 0},
    /* A G-inverse file that is missing, with no G file in its place. */
    {"relationship-matrix file missing",
     "{" DYESTUFF ", " DYESTUFF_VARIABLES ", \"grm_file\": {\"name\": \"batch.giv\"}, "
     "\"model\": {\"response\": \"yield\", \"fixed\": \"mu\", \"random\": \"batch\"}}",
     "\"or find a matching grm/sgrm/bgrm/dgrm file\"", "\"error processing batch.giv\"", 4, 0, NULL, 0},
    /* A marker file that is missing. */
    {"marker file missing",
     "{" DYESTUFF ", " DYESTUFF_VARIABLES ", \"marker_file\": {\"name\": \"batch.mkr\"}, "
     "\"model\": {\"response\": \"yield\", \"fixed\": \"mu\", \"random\": \"batch\"}}",
     "\"failed to open GRR file batch.mkr\"", NULL, 4, 0, NULL, 0},
    /* Data that hold nothing to fit, written by main as well. */
    {"response without variation",
     "{\"data_file\": {\"name\": \"level.txt\", \"skip\": 1}, " DYESTUFF_VARIABLES
     ", \"model\": {\"response\": \"yield\", \"fixed\": \"mu\", \"random\": \"batch\"}}",
     "\"no variation in the response variable\"", NULL, 4, 0, NULL, 0},
    {"one record",
     "{\"data_file\": {\"name\": \"single.txt\", \"skip\": 1}, " DYESTUFF_VARIABLES
     ", \"model\": {\"response\": \"yield\", \"fixed\": \"mu\", \"random\": \"batch\"}}",
     "\"only one data record retained; analysis aborted\"", NULL, 4, 0, NULL, 0},
    /* The iteration limit reached before the log-likelihood settled: the
       last iterate is reported, with a warning that says so. */
    {"one iteration allowed",
     "{" DYESTUFF ", " DYESTUFF_VARIABLES ", \"options\": {\"maxiterations\": 1}, "
     "\"model\": {\"response\": \"yield\", \"fixed\": \"mu\", \"random\": \"batch\"}}",
     "\"LogL not converged\"", NULL, -3, 2, "LogL not converged", 0},
    {"two iterations allowed",
     "{" DYESTUFF ", " DYESTUFF_VARIABLES ", \"options\": {\"maxiterations\": 2}, "
     "\"model\": {\"response\": \"yield\", \"fixed\": \"mu\", \"random\": \"batch\"}}",
     "\"LogL not converged\"", NULL, -3, 2, "LogL not converged", 0},
    /* Two random terms that are one factor: their components cannot be told
       apart, so the average-information matrix is singular and the
       iteration stops at the pass that finds it. */
    {"random terms aliased",
     "{" WIDER ", \"model\": {\"response\": \"yield\", \"fixed\": \"mu\", \"random\": \"batch + lot\"}}", AI_SINGULAR,
     AI_SINGULAR_ADVICE, -3, 3, AI_ABORTED, 0},
    /* A random factor with one level is the mean again: no information on
       its component, the same singularity. */
    {"random factor with one level",
     "{" WIDER ", \"model\": {\"response\": \"yield\", \"fixed\": \"mu\", \"random\": \"batch + site\"}}", AI_SINGULAR,
     "\"" AI_ABORTED "\"", -3, 3, AI_ABORTED, 0},
    /* The option the advice names: the singularity is accepted, the fit
       runs to convergence, and the pass after it (the extra one, which is
       final and takes no convergence test) leaves the note in the final
       message. */
    {"singularity accepted",
     "{" WIDER ", \"options\": {\"aisingularities\": 1, \"extra\": 1}, \"model\": {\"response\": \"yield\", \"fixed\": \"mu\", "
     "\"random\": \"batch + site\"}}",
     "\"LogL Converged; Singularity in Average Information Matrix\"", NULL, -1, 3,
     "LogL Converged; Singularity in Average Information Matrix", 2},
    /* A fixed factor with one level is aliased with the mean: a notice, and
       the fit goes on without its equation. */
    {"fixed factor with one level",
     "{" WIDER ", \"model\": {\"response\": \"yield\", \"fixed\": \"mu + site\", \"random\": \"batch\"}}",
     "\"1 singularities detected in design matrix\"", NULL, -2, 2, "LogL Converged", 1},
};

/* The integer after "key": in a JSON text, or -1. */
static long json_integer(const char *text, const char *key) {
  char quoted[64];
  snprintf(quoted, sizeof quoted, "\"%s\":", key);
  const char *p = strstr(text, quoted);
  return p == NULL ? -1 : strtol(p + strlen(quoted), NULL, 10);
}

/* A result table read whole through the exported calls: each row has a
   label, every real is a number; its row count is returned (-1 when the
   table cannot be read). */
static int whole_table(void **h, const char *id, const char *name) {
  const long rows = json_integer(output(h, id), "nrows");
  int32_t status = -77, nr = 0, ni = 0, nt = 0;
  cmiv_output_table_data(&status, h, id, (int32_t)strlen(id), NULL, &nr, NULL, &ni, NULL, &nt);
  CHECK(status == 4 && rows > 0 && nr > 0 && nt > 0, name);
  if (!(status == 4 && rows > 0 && nr > 0 && nt > 0)) return -1;
  double *reals = malloc(sizeof(double) * (size_t)nr);
  int32_t *integers = malloc(sizeof(int32_t) * (size_t)(ni > 0 ? ni : 1));
  char *texts = malloc((size_t)nt);
  cmiv_output_table_data(&status, h, id, (int32_t)strlen(id), reals, &nr, integers, &ni, texts, &nt);
  CHECK(status == 0, name);
  for (int32_t k = 0; k < nr; ++k) CHECK(isfinite(reals[k]), name);
  free(reals);
  free(integers);
  free(texts);
  /* The labels on their own: one text per row, none empty. */
  char column[64];
  snprintf(column, sizeof column, "%s:LABEL", id);
  nr = ni = nt = 0;
  cmiv_output_table_data(&status, h, column, (int32_t)strlen(column), NULL, &nr, NULL, &ni, NULL, &nt);
  texts = malloc((size_t)(nt > 0 ? nt : 1));
  cmiv_output_table_data(&status, h, column, (int32_t)strlen(column), NULL, &nr, NULL, &ni, texts, &nt);
  CHECK(status == 0, name);
  int labels = 0;
  for (int32_t p = 0; status == 0 && p < nt; p += (int32_t)strlen(texts + p) + 1) {
    const char *cell = texts + p;
    size_t n = strlen(cell);
    while (n > 0 && cell[n - 1] == ' ') --n;
    CHECK(n > 0, name);
    ++labels;
  }
  CHECK(labels == rows, name);
  free(texts);
  return (int)rows;
}

static int remove_entry(const char *path, const struct stat *st, int flag, struct FTW *ftw) {
  (void)st;
  (void)flag;
  (void)ftw;
  return remove(path);
}

int main(void) {
  char dir[] = "/tmp/failed_jobs_XXXXXX";
  if (mkdtemp(dir) == NULL || chdir(dir) != 0) return 2;
  /* The dyestuff yields, six batches of five. */
  static const double yields[6][5] = {{1545, 1440, 1440, 1520, 1580}, {1540, 1555, 1490, 1560, 1495},
                                      {1595, 1550, 1605, 1510, 1560}, {1445, 1440, 1595, 1465, 1545},
                                      {1595, 1630, 1515, 1635, 1625}, {1520, 1455, 1450, 1480, 1445}};
  FILE *f = fopen("wider.txt", "w");
  if (f == NULL) return 2;
  fprintf(f, "batch yield lot site\n");
  for (int b = 0; b < 6; ++b)
    for (int k = 0; k < 5; ++k) fprintf(f, "%c %g %c S1\n", 'A' + b, yields[b][k], 'A' + b);
  fclose(f);
  f = fopen("level.txt", "w");
  if (f == NULL) return 2;
  fprintf(f, "batch yield\n");
  for (int b = 0; b < 6; ++b)
    for (int k = 0; k < 5; ++k) fprintf(f, "%c 1500\n", 'A' + b);
  fclose(f);
  f = fopen("single.txt", "w");
  if (f == NULL) return 2;
  fprintf(f, "batch yield\nA 1545\n");
  fclose(f);

  for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    const struct failure_case *c = &cases[k];
    void *h = NULL;
    int32_t status = -77;
    cmiv_initialise(&status, &h, "MIV", 3);
    cmiv_input_info(&status, &h, c->job, (int32_t)strlen(c->job));
    CHECK(status == 0, c->name);
    status = 0;
    cmiv_process(&status, &h, "", 0);
    CHECK(status == c->status, c->name);
    if (status != c->status) fprintf(stderr, "status %d\n", (int)status);
    const char *info = output(&h, "ERROR_INFORMATION");
    const char *wanted[2] = {c->message, c->second};
    for (int m = 0; m < 2; ++m) {
      if (wanted[m] != NULL && strstr(info, wanted[m]) == NULL) {
        CHECK(!"message given", c->name);
        fprintf(stderr, "missing: %s\nin: %s\n", wanted[m], info);
      }
    }
    const char *available = output(&h, "AVAILABLE_OUTPUT");
    const int fitted = strstr(available, "TABLE_VARCOMP") != NULL;
    int32_t st = -77;
    double logl = NAN;
    cmiv_output_real_scalar(&st, &h, "SCALAR_LOGLIK", 13, &logl);
    if (c->components == 0) {
      /* No result tables of a fit; none that stands half-filled. */
      CHECK(!fitted, c->name);
      CHECK(strstr(available, "TABLE_SLN") == NULL, c->name);
      CHECK(strstr(available, "TABLE_WALD") == NULL, c->name);
      CHECK(st == 4, c->name);
      /* Nor a closing scalar that reads as a clean finish. */
      int32_t flag = -77;
      cmiv_output_integer_scalar(&st, &h, "SCALAR_CONVERGENCE_FLG", 22, &flag);
      CHECK(st != 0 || flag != 1, c->name);
    } else {
      CHECK(fitted, c->name);
      CHECK(st == 0 && isfinite(logl), c->name);
      if (fitted) {
        CHECK(whole_table(&h, "TABLE_VARCOMP", c->name) == c->components, c->name);
        CHECK(whole_table(&h, "TABLE_SLN", c->name) >= 1, c->name);
        CHECK(whole_table(&h, "TABLE_WALD", c->name) >= 1, c->name);
      }
      char quoted[256];
      snprintf(quoted, sizeof quoted, "\"SCALAR_FINAL_MESSAGE\": \"%s\"", c->final_message);
      if (strstr(output(&h, "SCALAR_FINAL_MESSAGE"), quoted) == NULL) {
        CHECK(!"final message", c->name);
        fprintf(stderr, "missing: %s\nin: %s\n", quoted, buffer);
      }
      int32_t flag = -77;
      cmiv_output_integer_scalar(&st, &h, "SCALAR_CONVERGENCE_FLG", 22, &flag);
      CHECK(st == 0 && flag == c->flag, c->name);
    }
    cmiv_cleanup(&h);
  }

  CHECK(chdir("/") == 0, "clean-up");
  CHECK(nftw(dir, remove_entry, 8, FTW_DEPTH | FTW_PHYS) == 0, "clean-up");
  if (failures > 0) fprintf(stderr, "%d check(s) failed\n", failures);
  return failures == 0 ? 0 : 1;
}
