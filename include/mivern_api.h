/*
 * Mivern: the C interface of libmivern_api.
 *
 * A host creates an object with cmiv_initialise, hands it input (job JSON,
 * data matrices, a monitor callback), processes it, reads the results back by
 * name and releases it with cmiv_cleanup.
 *
 * Conventions shared by every call:
 * - `handle` is the address of the host's handle variable (void *), NULL
 *   before cmiv_initialise and again after cmiv_cleanup.  The variable is
 *   opaque: never change it by hand.
 * - A text is a pointer and a length passed by value; the text ends at the
 *   first NUL within that length, and a length below 1 is the empty text.
 * - `status` receives 0 when the call recorded no message; 1 when the handle
 *   led to no object that the call serves; otherwise the highest message type
 *   of the call (1 note, 2 notice, 3 warning, 4 error, 5 user, 999 internal),
 *   positive when processing was stopped and negative when it went on.
 *   The messages themselves are read with cmiv_output_json("ERROR_INFORMATION").
 * - Buffers come with a pointer to their size in elements (bytes for text):
 *   on entry the capacity, on return the size needed.  Nothing is copied into
 *   a buffer that is too small, so a host can call again with a larger one.
 * - The library is not re-entrant: make one call at a time per process, and
 *   make no call from inside the monitor callback.
 */
#ifndef MIVERN_API_H
#define MIVERN_API_H

#include <stdint.h>

#if defined(MIVERN_BUILDING_LIBRARY)
#define MIVERN_API __attribute__((visibility("default")))
#else
#define MIVERN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The monitor callback: called during a fit with the address of a code that
   the callback sets (0 continue, > 0 abort, < 0 finish after one more
   iteration), a NUL-terminated JSON text whose "moninfo_type" is "einfo" or
   "trace", and the text's length counting the NUL.  The text is valid only
   during the call. */
typedef void (*cmiv_monitor_function)(int32_t *monitor_code, const char *text, int32_t text_length);

/* Creates an object.  The type word (letters compared in upper case, trailing
   blanks ignored; or a JSON object {"type": word}) selects it: "MIV", "MIVERN"
   or the empty text (length 0) for the model object, "AINV" or "AINVERSE" for
   the pedigree-inverse object, "GENERAL_INFO" for the general-information
   object.  Status 0 created, 1 unknown word (handle untouched), 2 unreadable
   type text or a failure while creating.  An object already held by the
   handle variable is released first. */
MIVERN_API void cmiv_initialise(int32_t *status, void **handle, const char *type, int32_t type_length);

/* Hands in a JSON text: a (part of a) job for a model object, where the texts
   accumulate in the order given and are read when the object is processed;
   the pedigree for a pedigree-inverse object, replacing any earlier one.
   A model object reads its API options ("api_options", or the same names
   under "options", from where they are moved into "api_options") out of the
   text at once; a text whose API options are in error, or that is not JSON,
   is not kept (status 4).  With the API option debug_level 16 the text is
   printed on standard output. */
MIVERN_API void cmiv_input_info(int32_t *status, void **handle, const char *text, int32_t text_length);

/* Adds a named real matrix of `rows` x `columns` with its JSON description to a
   model object's datasets, for example
     {"name": "trial", "number_of_observations": 16,
      "variables": [{"name": "block"}, {"name": "yield"}]}
   Element (i, j), both from 1, is data[(i - 1) + (j - 1) * rows]: with the
   default "storage_order" "so_column_major" i is the observation and j the
   variable, with "so_row_major" the other way round.  Only the described
   observations and variables are ever read.
   The matrix is held by reference, not copied: the host keeps `data` valid
   and unchanged until the object is released (or a new object replaces it
   on the same handle variable).  A NULL `data`, a count below 1 or a matrix
   smaller than described is refused (status 4) and nothing of it is read;
   the refused dataset still counts among the object's datasets.  A
   pedigree-inverse object takes no matrices (status 999). */
MIVERN_API void cmiv_input_real_2d(int32_t *status, void **handle, const char *description,
                                   int32_t description_length, const double *data, int32_t rows,
                                   int32_t columns);

/* Registers a host function with a model object under a name compared in
   capitals (trailing blanks ignored); the only name known is
   "MONITOR_FUNCTION".  A later registration replaces the function, and a
   NULL function removes it.  The function must stay callable while the
   object lives; it receives no context of the host's.  A pedigree-inverse
   object takes no functions (status 4). */
MIVERN_API void cmiv_register_function(int32_t *status, void **handle, cmiv_monitor_function function,
                                       const char *name, int32_t name_length);

/* Checks and processes the object.  For a model object the options text (a
   JSON object; it may be empty) joins the job: its members come after the
   datasets' descriptions and before the members of the texts handed in with
   cmiv_input_info, and several "options" members are merged into one.  It
   serves this call only.  Results of an earlier call stay readable when
   processing fails before the job could be built. */
MIVERN_API void cmiv_process(int32_t *status, void **handle, const char *options, int32_t options_length);

/* Checks the object.  When the check recorded messages, status 4 and the
   object's ERROR_INFORMATION text with its NUL are returned; `buffer_length`
   holds the capacity on entry and the length needed (NUL included) on return,
   0 when there was nothing to report. */
MIVERN_API void cmiv_check(int32_t *status, void **handle, char *buffer, int32_t *buffer_length);

/* Returns an output item as JSON text with one NUL: VERSION_INFORMATION,
   ERROR_INFORMATION, AVAILABLE_OUTPUT, a table or scalar name, and the other
   identifiers documented in the README (letters compared in upper case).
   `buffer_length` holds the capacity on entry and the length of the text
   plus one on return.  When the buffer is too small nothing is copied, the
   needed length is written back and the status is 4: call once with 0 to
   learn it.  An item that returns nothing gives length 0; an OPTIONAL: item
   that does not exist gives the empty text (length 1). */
MIVERN_API void cmiv_output_json(int32_t *status, void **handle, const char *identifier,
                                 int32_t identifier_length, char *buffer, int32_t *buffer_length);

/* Copies the cells of a table ("TABLE") or of one of its columns
   ("TABLE:COLUMN") into the host's arrays, row by row: reals, integers and
   the texts, each text followed by a NUL.  The sizes (elements; bytes for
   the texts) hold the capacities on entry; when any is too small nothing is
   copied, all three receive the sizes needed and the status is 4.  An
   integer that does not fit in 32 bits is an error (status 4), never a
   different number. */
MIVERN_API void cmiv_output_table_data(int32_t *status, void **handle, const char *identifier,
                                       int32_t identifier_length, double *reals, int32_t *reals_size,
                                       int32_t *integers, int32_t *integers_size, char *texts,
                                       int32_t *texts_size);

/* The integers of a table or column that holds nothing else; a table or
   column with values of another type is refused (status 4) before anything
   is sized or copied.  Size protocol as for cmiv_output_table_data. */
MIVERN_API void cmiv_output_integer(int32_t *status, void **handle, const char *identifier,
                                    int32_t identifier_length, int32_t *values, int32_t *values_size);

/* The reals of a table or column that holds nothing else; otherwise as
   cmiv_output_integer. */
MIVERN_API void cmiv_output_real(int32_t *status, void **handle, const char *identifier,
                                 int32_t identifier_length, double *values, int32_t *values_size);

/* The value of an integer (or logical, as 1 or 0) scalar.  A value beyond 32
   bits, a scalar of another type or a missing one give status 4 and leave
   `value` untouched. */
MIVERN_API void cmiv_output_integer_scalar(int32_t *status, void **handle, const char *identifier,
                                           int32_t identifier_length, int32_t *value);

/* The value of a real scalar; `value` is untouched on failure. */
MIVERN_API void cmiv_output_real_scalar(int32_t *status, void **handle, const char *identifier,
                                        int32_t identifier_length, double *value);

/* Prints the object behind the handle on standard output (diagnostics): a
   model object's API options and job texts, a pedigree-inverse object's
   pedigree text (or, without one, the results of its last run).  A handle that leads to neither prints the messages of the
   call instead.  No status: nothing is recorded in any object. */
MIVERN_API void cmiv_dump(void **handle);

/* Releases the object and sets the handle variable to NULL; harmless on a
   NULL handle variable. */
MIVERN_API void cmiv_cleanup(void **handle);

#ifdef __cplusplus
}
#endif

#endif /* MIVERN_API_H */
