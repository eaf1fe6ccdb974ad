# Compiler settings shared by every target of the project.

option(ZEK_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

add_compile_options(-Wall -Wextra)
# A shared library is recorded as needed only when a program calls into it: every one loaded is
# resolved at each start (Debian links them to bind at once), whether the program uses it or not.
add_link_options(LINKER:--as-needed)
# 64-bit file offsets in every unit: on the 32-bit board stat and open fail on files over 2 GiB
# otherwise (firmware packages, log partitions). 64-bit hosts have them anyway.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  add_compile_definitions(_FILE_OFFSET_BITS=64)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # Tracking where variables live through optimised code cost a fifth of gcc's compile time of the
  # tests; locals kept in registers show as "optimized out" in the debugger.
  add_compile_options($<$<CONFIG:Debug>:-fno-var-tracking>)
  if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # gcc 12's object-size warnings misfire inside libstdc++'s std::string once it is inlined at
    # -O2 (sizes near 2^63 on paths that cannot run); the sanitizer build checks real overruns.
    add_compile_options($<$<NOT:$<CONFIG:Debug>>:-Wno-stringop-overflow> $<$<NOT:$<CONFIG:Debug>>:-Wno-stringop-overread>
      $<$<NOT:$<CONFIG:Debug>>:-Wno-array-bounds> $<$<NOT:$<CONFIG:Debug>>:-Wno-restrict>)
  endif()
elseif(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # Sources silence gcc-only warnings by pragma (libstdc++'s <regex> at -O1); clang does not know them.
  add_compile_options(-Wno-unknown-warning-option)
  # RapidJSON's member iterators compare through a template that C++20's reversed operators make
  # look ambiguous; the call is well defined (one best candidate).
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-ambiguous-reversed-operator>)
endif()

include(ZekBuildSpeed)
if(ZEK_PCH)
  # A precompiled header that does not fit a unit is dropped silently otherwise.
  add_compile_options(-Winvalid-pch)
endif()
if(CMAKE_UNITY_BUILD)
  # In a unity batch every source is an included file, so a test fixture in an anonymous namespace
  # looks like a header's; builds without unity batches keep the warning for real headers.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
endif()

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  # Paths relative to the source folder and the debug info's folder mapped to "." make a unit's
  # cache key the same in every clone and worktree, so a second checkout builds from the cache;
  # not so for unity batches, whose generated sources include each file by its absolute path
  # (this CMake has no relocatable form), so another folder rebuilds those.
  # ccache compiles units that use a precompiled header uncached unless it may ignore the
  # header's time stamps and macros. Set here so that a build started by hand is cached alike.
  set(_zek_sloppiness time_macros)
  if(ZEK_PCH)
    set(_zek_sloppiness pch_defines,time_macros,include_file_mtime,include_file_ctime)
  endif()
  # Depend mode: on a miss the key comes from the compiler's own dependency file (Ninja asks for one
  # anyway), not from a separate preprocessor run; a cold build spent about 8 % of its CPU on those.
  set(_zek_launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
    CCACHE_SLOPPINESS=${_zek_sloppiness} CCACHE_DEPEND=true ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${_zek_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_zek_launcher})
  add_compile_options(-fdebug-prefix-map=${CMAKE_SOURCE_DIR}=.)
endif()
if(ZEK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_compile_options(-fsanitize-ignorelist=${CMAKE_CURRENT_LIST_DIR}/sanitizer-ignore.txt)
  endif()
  add_link_options(-fsanitize=address,undefined)
endif()

# The tsan preset (clang, run by hand): ThreadSanitizer instead of the address and undefined-
# behaviour checks, which cannot share a program with it.
option(ZEK_TSAN "Build with ThreadSanitizer" OFF)
if(ZEK_TSAN)
  if(ZEK_SANITIZE)
    message(FATAL_ERROR "ZEK_TSAN and ZEK_SANITIZE exclude each other")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# The fuzz preset (clang): every library is instrumented for libFuzzer; the fuzz targets link it.
option(ZEK_FUZZ "Build the libFuzzer targets (clang)" OFF)
if(ZEK_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
  file(REMOVE ${CMAKE_BINARY_DIR}/fuzz-targets.txt)
  add_custom_target(zek_fuzz_targets)
endif()

# Libraries of the board's maker and third parties are system headers: their warnings are not ours.
set(CMAKE_NO_SYSTEM_FROM_IMPORTED OFF)
