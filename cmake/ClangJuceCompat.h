// Forced into every file of the clang sanitizer builds. JUCE 7.0.5 predates two things clang 22
// is strict about with GCC 12's standard library in C++23 mode:
// - the library's C++23 constexpr unique_ptr makes clang instantiate its destructor where JUCE
//   declares functions over unique_ptr to still incomplete classes; without constexpr there it is
//   instantiated where the classes are complete, as with GCC;
// - a never-used template constructor in AudioPluginInstance is checked eagerly; that one is
//   handled by -fdelayed-template-parsing.
#pragma once
#include <bits/c++config.h>
#undef _GLIBCXX23_CONSTEXPR
#define _GLIBCXX23_CONSTEXPR
