// Shared libraries opened when they are first needed rather than when the program starts.
//
// The HEIF, AVIF and JPEG XL decoders bring a dozen large video codecs with them; linked in,
// they would add their loading to every start of the viewer and the tools, also when no such
// picture is ever opened. Their readers open them on first use instead and reach their
// functions through a table (see ZV_LIBRARY_FUNCTION below).
#pragma once

#include <dlfcn.h>

#include <initializer_list>

// The handle of the first of names (sonames, most specific first) that loads, or null when
// none does. Each library is opened once for the life of the process and never closed.
inline void* OpenLibrary(std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL))
      return library;
  return nullptr;
}

// Declares, in a table struct, a pointer to the library function `name` with the type of its
// declaration in the library's header.
#define ZV_LIBRARY_FUNCTION(name) decltype(&::name) name = nullptr;
// Looks up `name` in `library` for the table `table`; clears `found` when it is missing.
#define ZV_LOOK_UP_FUNCTION(table, library, found, name)                                      \
  found = ((table).name = reinterpret_cast<decltype((table).name)>(dlsym(library, #name))) != \
              nullptr &&                                                                      \
          found;

// Defines the table struct Table, with a pointer for each function that FUNCTIONS(X) lists
// (an X-macro) and `loaded`, and the function Accessor() that returns the one table of the
// process: on first call it opens the first of the sonames given after FUNCTIONS that loads and
// looks every function up; `loaded` is true when all were found.
#define ZV_LOOK_UP_IN_TABLE(name) ZV_LOOK_UP_FUNCTION(t, library, found, name)
#define ZV_LIBRARY_TABLE(Table, Accessor, FUNCTIONS, ...) \
  struct Table {                                          \
    FUNCTIONS(ZV_LIBRARY_FUNCTION)                        \
    bool loaded = false; /* every function was found */   \
  };                                                      \
  const Table& Accessor() {                               \
    static const Table table = [] {                       \
      Table t;                                            \
      void* library = OpenLibrary({__VA_ARGS__});         \
      if (library == nullptr)                             \
        return t;                                         \
      bool found = true;                                  \
      FUNCTIONS(ZV_LOOK_UP_IN_TABLE)                      \
      t.loaded = found;                                   \
      return t;                                           \
    }();                                                  \
    return table;                                         \
  }
