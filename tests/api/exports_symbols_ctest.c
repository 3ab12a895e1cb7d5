/* The shared library exports the fourteen documented C functions and nothing
   else: `nm -D` lists each of them, as a function, and no other defined
   dynamic symbol. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "mivern_api.h"

/* Asks the dynamic loader which file holds cmiv_initialise, reads that file's symbol listing
   through a pipe and ticks each name off against this table. A second pass over the ticks finds
   names that never appeared, and both passes add to one failure count that decides the exit
   status. */
static const char *const documented[] = {
    "cmiv_initialise",        "cmiv_input_info",      "cmiv_input_real_2d",        "cmiv_register_function",
    "cmiv_process",           "cmiv_check",           "cmiv_output_json",          "cmiv_output_table_data",
    "cmiv_output_integer",    "cmiv_output_real",     "cmiv_output_integer_scalar", "cmiv_output_real_scalar",
    "cmiv_dump",              "cmiv_cleanup",
};
#define N_DOCUMENTED (sizeof documented / sizeof documented[0])

/* Gives the table position, which main also uses as the index into seen, or -1 for a name not
   listed. */
static int documented_index(const char *name) {
  for (size_t i = 0; i < N_DOCUMENTED; ++i)
    if (strcmp(name, documented[i]) == 0) return (int)i;
  return -1;
}

int main(void) {
  Dl_info info;
  if (dladdr((void *)&cmiv_initialise, &info) == 0 || info.dli_fname == NULL) {
    fprintf(stderr, "cannot locate the shared library\n");
    return 1;
  }
  char command[4096];
  snprintf(command, sizeof command, "nm -D --defined-only '%s'", info.dli_fname);
  FILE *pipe = popen(command, "r");
  if (pipe == NULL) {
    fprintf(stderr, "cannot run: %s\n", command);
    return 1;
  }
  int seen[N_DOCUMENTED] = {0};
  int failures = 0, symbols = 0;
  char line[1024];
  while (fgets(line, sizeof line, pipe) != NULL) {
    /* "<address> <type> <name>[@version]" */
    char address[64], type[8], name[900];
    /* Each width is one less than its array, leaving room for the terminating NUL; lines with
       fewer than three fields are skipped. */
    if (sscanf(line, "%63s %7s %899s", address, type, name) != 3) continue;
    /* Cuts a version suffix, so cmiv_check@@V1 would compare as cmiv_check. */
    char *at = strchr(name, '@');
    if (at != NULL) *at = '\0';
    ++symbols;
    const int k = documented_index(name);
    if (k < 0) {
      fprintf(stderr, "undocumented export: %s", line);
      ++failures;
    } else {
      if (strcmp(type, "T") != 0) {
        fprintf(stderr, "export is not a function: %s", line);
        ++failures;
      }
      /* Set even after a wrong type, so that symbol is not also reported as missing. */
      seen[k] = 1;
    }
  }
  const int rc = pclose(pipe);
  /* An empty listing stops here with one message instead of fourteen missing exports. */
  if (rc != 0 || symbols == 0) {
    fprintf(stderr, "%s failed (status %d, %d symbols)\n", command, rc, symbols);
    return 1;
  }
  for (size_t i = 0; i < N_DOCUMENTED; ++i)
    if (!seen[i]) {
      fprintf(stderr, "missing export: %s\n", documented[i]);
      ++failures;
    }
  printf("%d exported symbols checked in %s, %d failures\n", symbols, info.dli_fname, failures);
  return failures == 0 ? 0 : 1;
}
