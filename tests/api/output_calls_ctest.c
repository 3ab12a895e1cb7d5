/* The output calls driven through the shared library alone. */
#include <stdio.h>
#include <string.h>

#include "../support/ctest_checks.h"
#include "mivern_api.h"


static void *make(const char *word) {
  void *h = NULL;
  int32_t status = -77;
  cmiv_initialise(&status, &h, word, (int32_t)strlen(word));
  CHECK(status == 0 && h != NULL);
  return h;
}

/* cmiv_output_json with a NUL-terminated identifier. */
static int32_t json(void **h, const char *id, char *buf, int32_t *len) {
  int32_t status = -77;
  cmiv_output_json(&status, h, id, (int32_t)strlen(id), buf, len);
  return status;
}

static char version_text[1024];

/* The two-call protocol on the version: ask with nothing, then with exactly
   the length returned. */
static void version_information(void) {
  void *h = make("GENERAL_INFO");
  char buf[1024];
  int32_t len = 0;
  memset(buf, '#', sizeof buf);
  CHECK(json(&h, "VERSION_INFORMATION", buf, &len) == 4);
  const int32_t needed = len;
  CHECK(needed > 1 && needed < (int32_t)sizeof buf && buf[0] == '#');

  len = needed - 1;
  CHECK(json(&h, "version_information", buf, &len) == 4);
  CHECK(len == needed && buf[0] == '#');

  len = needed;
  CHECK(json(&h, "Version_Information  ", buf, &len) == 0);
  CHECK(len == needed && buf[needed - 1] == '\0' && (int32_t)strlen(buf) == needed - 1);
  CHECK(buf[needed] == '#');
  CHECK(strstr(buf, "\"version_information\"") != NULL);
  CHECK(strstr(buf, "\"number\": \"1.0.0.26\"") != NULL);
  CHECK(strstr(buf, "\"tagstr\": \"\"") != NULL);
  CHECK(strstr(buf, "\"product_name\": \"mivern_p\"") != NULL);
  strcpy(version_text, buf);

  /* The same text for the other two kinds of object. */
  const char *words[] = {"MIV", "AINV"};
  for (int i = 0; i < 2; ++i) {
    void *o = make(words[i]);
    char other[1024];
    int32_t olen = (int32_t)sizeof other;
    CHECK(json(&o, "VERSION_INFORMATION", other, &olen) == 0);
    CHECK(olen == needed && strcmp(other, version_text) == 0);
    /* The prefix OPTIONAL does not reach the version: an empty item. */
    olen = (int32_t)sizeof other;
    CHECK(json(&o, "OPTIONAL:VERSION_INFORMATION", other, &olen) == 0);
    CHECK(olen == 1 && other[0] == '\0');
    cmiv_cleanup(&o);
  }
  cmiv_cleanup(&h);
}

/* A general-information object answers two identifiers; its messages
   accumulate over its calls. */
static void general_information(void) {
  void *h = make("GENERAL_INFO");
  char buf[4096];
  int32_t len = (int32_t)sizeof buf;

  CHECK(json(&h, "ERROR_INFORMATION", buf, &len) == 0);
  CHECK(len == 3 && strcmp(buf, "{}") == 0);

  len = 77;
  CHECK(json(&h, "AVAILABLE_OUTPUT", buf, &len) == 4);
  CHECK(len == 77);
  len = 77;
  CHECK(json(&h, "no_such_thing", buf, &len) == 4);
  CHECK(len == 77);

  len = (int32_t)sizeof buf;
  CHECK(json(&h, "ERROR_INFORMATION", buf, &len) == 0);
  CHECK(len == (int32_t)strlen(buf) + 1);
  const char *first = strstr(buf, "the output information with ID AVAILABLE_OUTPUT");
  const char *second = strstr(buf, "the output information with ID NO_SUCH_THING");
  CHECK(first != NULL && second != NULL && first < second);

  /* The array and scalar calls do not serve this kind of object. */
  int32_t status = -77;
  int32_t ivalue = 12345;
  cmiv_output_integer_scalar(&status, &h, "X", 1, &ivalue);
  CHECK(status == 1 && ivalue == 12345);
  double rvalue = 2.5;
  cmiv_output_real_scalar(&status, &h, "X", 1, &rvalue);
  CHECK(status == 1 && rvalue == 2.5);
  int32_t n = 5;
  cmiv_output_integer(&status, &h, "X", 1, &ivalue, &n);
  CHECK(status == 1 && n == 5);
  cmiv_output_real(&status, &h, "X", 1, &rvalue, &n);
  CHECK(status == 1 && n == 5);
  int32_t nr = 1, ni = 2, nt = 3;
  cmiv_output_table_data(&status, &h, "X", 1, &rvalue, &nr, &ivalue, &ni, buf, &nt);
  CHECK(status == 1 && nr == 1 && ni == 2 && nt == 3);
  cmiv_cleanup(&h);

  /* No object at all. */
  len = 9;
  CHECK(json(&h, "VERSION_INFORMATION", buf, &len) == 1);
  CHECK(len == 9);
}

/* A model object before any processing: an empty output store. */
static void empty_model_object(void) {
  void *h = make("MIV");
  char buf[4096];
  int32_t len = (int32_t)sizeof buf;

  CHECK(json(&h, "AVAILABLE_OUTPUT", buf, &len) == 0);
  CHECK(len == 3 && strcmp(buf, "{}") == 0);
  len = (int32_t)sizeof buf;
  CHECK(json(&h, "ERROR_INFORMATION", buf, &len) == 0);
  CHECK(strcmp(buf, "{}") == 0);

  /* An empty identifier returns nothing; an optional one that names nothing
     returns the empty text. */
  len = 50;
  CHECK(json(&h, "", buf, &len) == 0);
  CHECK(len == 0);
  len = 50;
  CHECK(json(&h, "   ", buf, &len) == 0);
  CHECK(len == 0);
  len = 50;
  CHECK(json(&h, "optional:table_none", buf, &len) == 0);
  CHECK(len == 1 && buf[0] == '\0');

  /* A name that is no item: an error, and the object keeps its message. */
  len = 50;
  CHECK(json(&h, "table_none", buf, &len) == 4);
  CHECK(len == 50);
  len = (int32_t)sizeof buf;
  CHECK(json(&h, "ERROR_INFORMATION", buf, &len) == 0);
  CHECK(strstr(buf, "the output information with ID TABLE_NONE can not be output via JSON") != NULL);
  CHECK(strstr(buf, "CMIV_OUTPUT_JSON") != NULL);

  /* The API options of a new object. */
  len = (int32_t)sizeof buf;
  CHECK(json(&h, "current_options", buf, &len) == 0);
  CHECK(strstr(buf, "\"options\"") != NULL && strstr(buf, "\"tmp_file_root\": \"TEMP_SOMETHING\"") != NULL);

  /* Items that do not exist leave the host's values and sizes as they were. */
  int32_t status = -77;
  int32_t ivalue = 12345;
  cmiv_output_integer_scalar(&status, &h, "scalar_none", 11, &ivalue);
  CHECK(status == 4 && ivalue == 12345);
  double rvalue = 2.5;
  cmiv_output_real_scalar(&status, &h, "scalar_none", 11, &rvalue);
  CHECK(status == 4 && rvalue == 2.5);
  int32_t nr = 0, ni = 0, nt = 0;
  cmiv_output_table_data(&status, &h, "table_none", 10, &rvalue, &nr, &ivalue, &ni, buf, &nt);
  CHECK(status == 4 && nr == 0 && ni == 0 && nt == 0);
  len = (int32_t)sizeof buf;
  CHECK(json(&h, "ERROR_INFORMATION", buf, &len) == 0);
  CHECK(strstr(buf, "the output information with ID TABLE_NONE does not exist") != NULL);
  cmiv_cleanup(&h);
}

/* A pedigree-inverse object has no job and no API options. */
static void pedigree_inverse_object(void) {
  void *h = make("AINV");
  char buf[1024];
  int32_t len = (int32_t)sizeof buf;
  CHECK(json(&h, "AVAILABLE_OUTPUT_FULL", buf, &len) == 0);
  CHECK(strcmp(buf, "{}") == 0);
  const char *refused[] = {"CURRENT_OPTIONS", "INPUT_JSON", "INPUT_JSON:MODEL"};
  for (int i = 0; i < 3; ++i) {
    len = 40;
    CHECK(json(&h, refused[i], buf, &len) == 4);
    CHECK(len == 40);
  }
  len = 40;
  CHECK(json(&h, "OPTIONAL:CURRENT_OPTIONS", buf, &len) == 0);
  CHECK(len == 1);
  cmiv_cleanup(&h);
}

int main(void) {
  version_information();
  general_information();
  empty_model_object();
  pedigree_inverse_object();
  return ctest_result();
}
