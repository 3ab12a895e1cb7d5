/* The pedigree-inverse object driven through the shared library alone: a
   pedigree in JSON in; the inverse relationship matrix, the inbreeding
   coefficients, the sorted pedigree and the log-determinant out, checked
   against the dense inverse of the tabular relationship matrix formed here. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "../support/ctest_checks.h"
#include "mivern_api.h"

/* c = a x b, d = a x c, e = d x c, f = 0 x b; a and b have no rows. */
static const char *SIX =
    "{\"id\": [\"c\", \"d\", \"e\", \"f\"], \"male\": [\"a\", \"a\", \"d\", \"0\"],"
    " \"female\": [\"b\", \"c\", \"c\", \"b\"]}";

static int32_t len(const char *s) { return (int32_t)strlen(s); }

static void *make(void) {
  void *h = NULL;
  int32_t status = -77;
  cmiv_initialise(&status, &h, "AINV", 4);
  CHECK(status == 0 && h != NULL);
  return h;
}

static int32_t info(void **h, const char *text) {
  int32_t status = -77;
  cmiv_input_info(&status, h, text, len(text));
  return status;
}

static int32_t last_status;
static void process_call(void **h) { cmiv_process(&last_status, h, "", 0); }
static int32_t process(void **h) {
  process_call(h);
  return last_status;
}

/* The values of a table or column into v (room for n); returns their
   number, learnt first with an empty buffer, or -1 when they cannot be read. */
static int32_t reals(void **h, const char *id, double *v, int32_t n) {
  int32_t status = -77, size = 0;
  cmiv_output_real(&status, h, id, len(id), v, &size);
  if (status != 4 || size > n) return -1;
  cmiv_output_real(&status, h, id, len(id), v, &size);
  return status == 0 ? size : -1;
}

static int32_t integers(void **h, const char *id, int32_t *v, int32_t n) {
  int32_t status = -77, size = 0;
  cmiv_output_integer(&status, h, id, len(id), v, &size);
  if (status != 4 || size > n) return -1;
  cmiv_output_integer(&status, h, id, len(id), v, &size);
  return status == 0 ? size : -1;
}

/* The texts of a one-column string table, each followed by a NUL. */
static int32_t texts(void **h, const char *id, char *t, int32_t n) {
  double r[1];
  int32_t iv[1], status = -77, nr = 0, ni = 0, nt = 0;
  cmiv_output_table_data(&status, h, id, len(id), r, &nr, iv, &ni, t, &nt);
  if (status != 4 || nt > n) return -1;
  cmiv_output_table_data(&status, h, id, len(id), r, &nr, iv, &ni, t, &nt);
  return status == 0 ? nt : -1;
}

static int has_table(void **h, const char *id) {
  char buf[64];
  int32_t status = -77, size = 0;
  cmiv_output_json(&status, h, id, len(id), buf, &size);
  return size > 0;
}

static int count_of(const char *hay, const char *needle) {
  int n = 0;
  for (const char *p = strstr(hay, needle); p; p = strstr(p + 1, needle)) ++n;
  return n;
}

#define K 6

/* The tabular A of a coded pedigree (parents before progeny, 0 missing),
   inverted in place by Gauss-Jordan elimination; ln det A into logdet. */
static void dense_inverse(const int32_t *male, const int32_t *female, double inv[K][K], double *logdet) {
  double a[K][K];
  for (int i = 0; i < K; ++i) {
    for (int j = 0; j < i; ++j) {
      double v = 0.0;
      if (male[i] > 0) v += 0.5 * a[j][male[i] - 1];
      if (female[i] > 0) v += 0.5 * a[j][female[i] - 1];
      a[i][j] = a[j][i] = v;
    }
    a[i][i] = 1.0 + (male[i] > 0 && female[i] > 0 ? 0.5 * a[male[i] - 1][female[i] - 1] : 0.0);
  }
  for (int i = 0; i < K; ++i)
    for (int j = 0; j < K; ++j) inv[i][j] = i == j ? 1.0 : 0.0;
  *logdet = 0.0;
  for (int p = 0; p < K; ++p) {
    const double pivot = a[p][p];
    *logdet += log(pivot);
    for (int j = 0; j < K; ++j) {
      a[p][j] /= pivot;
      inv[p][j] /= pivot;
    }
    for (int i = 0; i < K; ++i) {
      if (i == p) continue;
      const double f = a[i][p];
      for (int j = 0; j < K; ++j) {
        a[i][j] -= f * a[p][j];
        inv[i][j] -= f * inv[p][j];
      }
    }
  }
}

/* The tables and scalars of the six-identity pedigree. */
static void check_six(void **h) {
  int32_t offspring[K], male[K], female[K];
  CHECK(integers(h, "TABLE_AINV_PEDIGREE:OFFSPRING", offspring, K) == K);
  CHECK(integers(h, "TABLE_AINV_PEDIGREE:MALE", male, K) == K);
  CHECK(integers(h, "TABLE_AINV_PEDIGREE:FEMALE", female, K) == K);
  for (int i = 0; i < K; ++i) CHECK(offspring[i] == i + 1 && male[i] <= i && female[i] <= i);
  double inv[K][K], logdet = 0.0;
  dense_inverse(male, female, inv, &logdet);

  double values[32];
  int32_t rows[32], cols[32];
  CHECK(reals(h, "TABLE_AINV_A:VALUES", values, 32) == 14);
  CHECK(integers(h, "TABLE_AINV_A:ROWID", rows, 32) == 14);
  CHECK(integers(h, "TABLE_AINV_A:COLID", cols, 32) == 14);
  int seen[K][K] = {{0}};
  for (int e = 0; e < 14; ++e) {
    const int r = rows[e], c = cols[e];
    CHECK(r >= 1 && r <= K && c >= 1 && c <= r);
    if (r < 1 || r > K || c < 1 || c > r) continue;
    CHECK(!seen[r - 1][c - 1]);
    seen[r - 1][c - 1] = 1;
    CHECK(fabs(values[e] - inv[r - 1][c - 1]) < 1e-12);
  }
  /* Every element the entries leave out is zero. */
  for (int r = 0; r < K; ++r)
    for (int c = 0; c <= r; ++c)
      if (!seen[r][c]) CHECK(fabs(inv[r][c]) < 1e-12);

  double F[K + 1];
  CHECK(reals(h, "TABLE_AINV_INBREEDING", F, K + 1) == K + 1);
  const double want[K + 1] = {-1, 0, 0, 0, 0.25, 0.375, 0};
  for (int i = 0; i <= K; ++i) CHECK(fabs(F[i] - want[i]) < 1e-15);

  /* The identifiers of the codes: d has code 4 and e code 5. */
  char uid[64];
  CHECK(texts(h, "TABLE_AINV_UID", uid, (int32_t)sizeof uid) == 2 * K);
  CHECK(memcmp(uid, "a\0b\0c\0d\0e\0f\0", 2 * K) == 0);

  double ld = 0.0;
  int32_t status = -77, inverted = -1;
  cmiv_output_real_scalar(&status, h, "SCALAR_LOGDET", 13, &ld);
  CHECK(status == 0 && fabs(ld - (-2.5006550068)) < 1e-10 && fabs(ld - logdet) < 1e-12);
  cmiv_output_integer_scalar(&status, h, "SCALAR_INVERTED", 15, &inverted);
  CHECK(status == 0 && inverted == 1);
  CHECK(!has_table(h, "TABLE_AINV_GENDER"));
}

static void inverse_tables(void) {
  void *h = make();
  CHECK(info(&h, SIX) == 0);
  CHECK(process(&h) == 0);
  check_six(&h);
  /* Processing twice gives the same output. */
  CHECK(process(&h) == 0);
  check_six(&h);

  /* A second text replaces the first: sorting only. */
  CHECK(info(&h, "{\"id\": [\"c\", \"d\"], \"male\": [\"a\", \"c\"], \"female\": [\"b\", \"0\"], \"psort\": true,"
                 " \"sex\": [0, 1]}") == 0);
  CHECK(process(&h) == 0);
  CHECK(has_table(&h, "TABLE_AINV_PEDIGREE") && has_table(&h, "TABLE_AINV_UID"));
  CHECK(has_table(&h, "TABLE_AINV_GENDER"));
  CHECK(!has_table(&h, "TABLE_AINV_A") && !has_table(&h, "TABLE_AINV_INBREEDING"));
  int32_t status = -77, inverted = -1;
  double ld = -1.0;
  cmiv_output_integer_scalar(&status, &h, "SCALAR_INVERTED", 15, &inverted);
  CHECK(status == 0 && inverted == 0);
  cmiv_output_real_scalar(&status, &h, "SCALAR_LOGDET", 13, &ld);
  CHECK(status == 0 && ld == 0.0);
  int32_t codes[4];
  CHECK(integers(&h, "TABLE_AINV_PEDIGREE:OFFSPRING", codes, 4) == 4);

  /* Bad JSON after a good run: an error status and an empty store. */
  CHECK(info(&h, SIX) == 0);
  CHECK(process(&h) == 0);
  CHECK(info(&h, "{\"id\": [1, 2") == 0);
  CHECK(process(&h) == 4);
  const char *messages = output(&h, "ERROR_INFORMATION");
  CHECK(strstr(messages, "the following error was thrown by the JSON library") != NULL);
  CHECK(!has_table(&h, "TABLE_AINV_A") && !has_table(&h, "TABLE_AINV_UID"));
  cmiv_output_real_scalar(&status, &h, "SCALAR_LOGDET", 13, &ld);
  CHECK(status == 4);
  /* A faulty pedigree: the reader's error and no tables. */
  CHECK(info(&h, "{\"id\": [\"x\"], \"male\": [\"0\"], \"female\": [\"0\"]}") == 0);
  CHECK(process(&h) == 4);
  CHECK(strstr(output(&h, "ERROR_INFORMATION"), "Too few individuals in the pedigree.") != NULL);
  CHECK(!has_table(&h, "TABLE_AINV_PEDIGREE"));
  cmiv_cleanup(&h);
}

static void check_and_dump(void) {
  void *h = make();
  char buf[4096];
  int32_t size = (int32_t)sizeof buf, status = -77;
  cmiv_check(&status, &h, buf, &size);
  CHECK(status == 4 && strstr(buf, "no information on the pedigree has been supplied") != NULL);

  char *out = stdout_of(cmiv_dump, &h);
  CHECK(out && strstr(out, "\n no information available\n") != NULL && strstr(out, "JSON file") == NULL);
  free(out);
  CHECK(info(&h, SIX) == 0);
  out = stdout_of(cmiv_dump, &h);
  CHECK(out && strstr(out, "JSON file") != NULL && strstr(out, "\"female\"") != NULL);
  CHECK(out && strstr(out, "no information available") == NULL);
  free(out);
  cmiv_cleanup(&h);
}

/* The diagnostic switches of options.debug. */
static void debug_switches(void) {
  static const struct {
    int debug;
    int input, full, brief;
  } cases[] = {{0, 0, 0, 0}, {16, 1, 0, 0}, {32, 0, 1, 0}, {64, 0, 0, 1}, {96, 0, 1, 0}};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    void *h = make();
    char text[512];
    snprintf(text, sizeof text,
             "{\"id\": [\"c\", \"d\"], \"male\": [\"a\", \"c\"], \"female\": [\"b\", \"0\"],"
             " \"options\": {\"debug\": %d}}",
             cases[i].debug);
    CHECK(info(&h, text) == 0);
    char *out = stdout_of(process_call, &h);
    CHECK(last_status == 0);
    CHECK(out != NULL);
    if (out) {
      CHECK((strstr(out, "INPUT JSON") != NULL) == cases[i].input);
      const int dumps = count_of(out, "ALL OUTPUT ...");
      CHECK(dumps == cases[i].full + cases[i].brief);
      /* The full dump shows the cells; the brief one does not. */
      CHECK((strstr(out, "REAL_COL (transposed)") != NULL) == cases[i].full);
      if (cases[i].input) CHECK(strstr(out, "\"options\": {\"debug\": 16}") != NULL);
      if (cases[i].debug == 0) CHECK(out[0] == '\0');
      if (cases[i].full || cases[i].brief) CHECK(strstr(out, "TABLE_AINV_UID") != NULL);
      free(out);
    }
    cmiv_cleanup(&h);
  }
}

int main(void) {
  inverse_tables();
  check_and_dump();
  debug_switches();
  return ctest_result();
}
