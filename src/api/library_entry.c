/* The shared library is built from the engine archive; its exported C
   functions are defined in the api sources.  This translation unit only gives
   the library target a source of its own. */
typedef int mivern_library_entry_unused;
