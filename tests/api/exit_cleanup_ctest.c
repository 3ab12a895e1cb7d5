/* A host that releases its objects while the process ends (an atexit handler
   registered before the first call, as a host's own clean-up at unload would
   run) still finds them: every kind of object is released and the handle
   variables become NULL. */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "mivern_api.h"

static void *handles[3];

static void release_at_exit(void) {
  for (int i = 0; i < 3; ++i) {
    cmiv_cleanup(&handles[i]);
    if (handles[i] != NULL) {
      fprintf(stderr, "handle %d was not released at exit\n", i);
      _exit(1);
    }
  }
}

int main(void) {
  atexit(release_at_exit);
  const char *types[3] = {"MIV", "AINV", "GENERAL_INFO"};
  const int32_t lengths[3] = {3, 4, 12};
  for (int i = 0; i < 3; ++i) {
    int32_t status = -77;
    cmiv_initialise(&status, &handles[i], types[i], lengths[i]);
    if (status != 0 || handles[i] == NULL) {
      fprintf(stderr, "could not create the object %s (status %d)\n", types[i], status);
      return 1;
    }
  }
  return 0;
}
