/* Covariate and family code files named by a job's "mbf" and "fam"
   statements, through the exported functions alone: files that are read
   define their terms and the fit goes on; a file that is missing stops the
   job with the statement's error and a failure status. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "../../support/ctest_checks.h"
#include "mivern_api.h"

static char folder[] = "/tmp/miv_basis_files_XXXXXX";

static void write_file(const char *name, const char *body) {
  char path[256];
  snprintf(path, sizeof path, "%s/%s", folder, name);
  FILE *f = fopen(path, "w");
  if (f == NULL) return;
  fputs(body, f);
  fclose(f);
}

/* Processes the job whose "mbf" and "fam" statements name the files
   `mbf_file` and `fam_file` of the folder; the status, with the error
   information in `info`. */
static int32_t run(const char *mbf_file, const char *fam_file, char *info, size_t room) {
  void *h = NULL;
  int32_t status = -77;
  cmiv_initialise(&status, &h, "MIV", 3);
  CHECK(status == 0);
  char job[2048];
  snprintf(job, sizeof job,
           "{\"data_file\": {\"name\": \"%s/data.txt\", \"skip\": 1},"
           " \"dataset\": {\"variables\": [{\"name\": \"site\", \"field_type\": \"vt_integer_factor_1_to_n\","
           " \"number_of_levels\": 6}, {\"name\": \"y\"}]},"
           " \"mbf\": \"!MBF mbf(site) %s/%s !FAC\","
           " \"fam\": \"!FAM fam(site) %s/%s\","
           " \"model\": {\"response\": \"y\", \"fixed\": \"mu\", \"random\": \"site\"}}",
           folder, folder, mbf_file, folder, fam_file);
  cmiv_input_info(&status, &h, job, (int32_t)strlen(job));
  CHECK(status == 0);
  cmiv_process(&status, &h, "", 0);
  const int32_t processed = status;
  snprintf(info, room, "%s", output(&h, "ERROR_INFORMATION"));
  cmiv_cleanup(&h);
  return processed;
}

int main(void) {
  if (mkdtemp(folder) == NULL) return 1;
  write_file("data.txt",
             "site y\n1 10.2\n1 11.0\n2 9.1\n2 8.7\n3 12.4\n3 11.9\n4 10.0\n4 10.6\n5 9.8\n5 9.0\n6 11.1\n6 12.0\n");
  write_file("map.txt", "1 1\n2 2\n3 1\n4 2\n5 1\n6 3\n");
  write_file("codes.txt", "1\n2\n1\n2\n1\n2\n");

  static char info[1 << 16];
  int32_t status = run("map.txt", "codes.txt", info, sizeof info);
  CHECK(status == -1); /* notes only, processing went on */
  CHECK(strstr(info, "MBF factor mbf(site), 6 of 1 fields") != NULL);
  CHECK(strstr(info, "\"terminate\": false") != NULL);

  status = run("none.txt", "codes.txt", info, sizeof info);
  CHECK(status == 4); /* stopped by an error */
  CHECK(strstr(info, "issue processing the mbf information") != NULL);

  status = run("map.txt", "none.txt", info, sizeof info);
  CHECK(status == 4);
  CHECK(strstr(info, "issue processing the fam information") != NULL);

  char path[256];
  for (const char *const *name = (const char *const[]){"data.txt", "map.txt", "codes.txt", NULL}; *name != NULL;
       ++name) {
    snprintf(path, sizeof path, "%s/%s", folder, *name);
    remove(path);
  }
  rmdir(folder);
  return ctest_result();
}
