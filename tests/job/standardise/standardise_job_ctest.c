/* A job standardised end to end, through the exported functions alone: the
   datasets and the job as a host hands them over, the standard forms read
   back, and processing that passes standardisation. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../../support/ctest_checks.h"
#include "mivern_api.h"


/* The text holds the piece, blanks and line ends of the layout ignored. */
static int holds(const char *text, const char *piece) {
  static char packed[1 << 16];
  size_t n = 0;
  int quoted = 0;
  for (const char *c = text; *c != '\0' && n + 1 < sizeof packed; ++c) {
    if (*c == '"' && (c == text || c[-1] != '\\')) quoted = !quoted;
    if (!quoted && (*c == ' ' || *c == '\n')) continue;
    packed[n++] = *c;
  }
  packed[n] = '\0';
  if (strstr(packed, piece) != NULL) return 1;
  fprintf(stderr, "missing: %s\nin: %s\n", piece, packed);
  return 0;
}

static int32_t input(void **h, const char *text) {
  int32_t status = -77;
  cmiv_input_info(&status, h, text, (int32_t)strlen(text));
  return status;
}

static int32_t process(void **h) {
  int32_t status = -77;
  cmiv_process(&status, h, "", 0);
  return status;
}

int main(void) {
  void *h = NULL;
  int32_t status = -77;
  cmiv_initialise(&status, &h, "MIV", 3);
  CHECK(status == 0);

  /* The data: four records of y, site, id and two marker columns m1, m2
     gathered into the group M. */
  const char *trial =
      "{\"name\": \"trial\", \"number_of_observations\": 4,"
      " \"variables\": [{\"name\": \"y\"}, {\"name\": \"site\", \"factor_labels\": [\"A\", \"B\"]},"
      " {\"name\": \"id\", \"factor_labels\": [\"a\", \"b\"]}, {\"name\": \"m1\"}, {\"name\": \"m2\"}],"
      " \"group\": {\"M\": [\"m1\", 5]}}";
  const double data[20] = {1, 2, 3, 4, 1, 1, 2, 2, 1, 2, 1, 2, 0, 1, 2, 1, 2, 1, 0, 1};
  cmiv_input_real_2d(&status, &h, trial, (int32_t)strlen(trial), data, 4, 5);
  CHECK(status == 0);
  /* A relationship matrix over the levels of id, with its column labels. */
  const char *g =
      "{\"name\": \"G\", \"number_of_observations\": 3, \"column_labels\": [\"a\", \"b\", \"c\"],"
      " \"variables\": [{\"name\": \"a\"}, {\"name\": \"b\"}, {\"name\": \"c\"}]}";
  const double gdata[9] = {1, 0.5, 0, 0.5, 1, 0, 0, 0, 1};
  cmiv_input_real_2d(&status, &h, g, (int32_t)strlen(g), gdata, 3, 3);
  CHECK(status == 0);

  CHECK(input(&h,
              "{\"model\": {\"response\": \"y\", \"fixed\": \"site*M - 1\","
              " \"random\": \"at(site, B):id + vm(id, G)\", \"family\": \"binomial(link = logit)\"},"
              " \"wald\": {\"den_df\": \"numeric\", \"ss_type\": \"conditional\", \"f_test\": \"site|M\"},"
              " \"na_action\": {\"x\": \"include\", \"y\": \"fail\"},"
              " \"predict\": {\"classify\": \"site\"},"
              " \"predict\": {\"classify\": \"site:id\", \"levels\": {\"id\": [1]}}}") == 0);

  /* Read back: the standard forms as information is taken from a job (no
     adjustment of model functions, the family still text). */
  const char *model = output(&h, "INPUT_JSON:model");
  CHECK(holds(model, "\"response\":\"y\""));
  CHECK(holds(model, "\"fixed\":{\"terms\":[\"site\",\"M\",{\"interaction\":[\"site\",\"M\"]}]}"));
  CHECK(holds(model,
              "\"random\":{\"terms\":[{\"interaction\":[{\"name\":\"at\",\"arguments\":[\"site\",\"B\"]},\"id\"]},"
              "{\"name\":\"vm\",\"arguments\":[\"id\",\"G\"]}]}"));
  CHECK(holds(model, "\"family\":\"binomial(link = logit)\""));
  const char *dataset = output(&h, "INPUT_JSON:dataset");
  CHECK(holds(dataset, "{\"name\":\"y\",\"user_column_number\":1}"));
  CHECK(holds(dataset, "{\"name\":\"M\",\"user_column_number\":[4,5],\"group\":2}"));
  CHECK(strstr(dataset, "\"m2\"") == NULL);
  CHECK(strstr(dataset, "\"group\": {") == NULL);

  /* Processing passes standardisation and stops in the preprocessing at the
     relationship matrix that vm() names: a dataset of three columns is read
     as row, column, value triplets, which these are not. */
  CHECK(process(&h) == 4);
  CHECK(holds(output(&h, "ERROR_INFORMATION"), "\"sparse format of matrix looks incorrect for the 2nd entry\""));
  cmiv_cleanup(&h);

  /* A formula that cannot be read stops processing in standardisation. */
  cmiv_initialise(&status, &h, "MIV", 3);
  CHECK(input(&h, "{\"model\": {\"fixed\": \"a+\"}}") == 0);
  CHECK(process(&h) == 4);
  CHECK(holds(output(&h, "ERROR_INFORMATION"), "incomplete term in the model statement"));
  cmiv_cleanup(&h);

  return ctest_result();
}
