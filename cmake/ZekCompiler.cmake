# Compiler settings shared by every target of the project.

option(ZEK_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

add_compile_options(-Wall -Wextra)

include(ZekBuildSpeed)
if(ZEK_PCH)
  # A precompiled header that does not fit a unit is dropped silently otherwise.
  add_compile_options(-Winvalid-pch)
endif()
if(CMAKE_UNITY_BUILD)
  # In a unity batch every source is an included file, so a test fixture in an anonymous namespace
  # looks like a header's; builds without unity batches keep the warning for real headers.
  add_compile_options(-Wno-subobject-linkage)
endif()

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(_zek_launcher ${CCACHE_PROGRAM})
  if(ZEK_PCH)
    # ccache compiles units that use a precompiled header uncached unless it may ignore the
    # header's time stamps and macros; set here so that a build started by hand is cached too.
    set(_zek_launcher ${CMAKE_COMMAND} -E env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${CCACHE_PROGRAM})
  endif()
  set(CMAKE_C_COMPILER_LAUNCHER ${_zek_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_zek_launcher})
endif()
if(ZEK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Libraries of the board's maker and third parties are system headers: their warnings are not ours.
set(CMAKE_NO_SYSTEM_FROM_IMPORTED OFF)
