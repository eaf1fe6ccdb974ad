# Cross build for the 32-bit ARM board with Debian's cross compiler and the armhf libraries
# (scripts/install-deps-armhf.sh). Multiarch: the armhf headers and libraries sit beside the host's,
# so no sysroot; four libraries are unpacked into the build tree instead (see that script).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

# No -L: the host's /lib/ld-linux-armhf.so.3 and /usr/lib/arm-linux-gnueabihf are the armhf
# libraries we link. With -L /usr/arm-linux-gnueabihf the cross loader meets another libc.
find_program(ZEK_QEMU_ARM qemu-arm-static qemu-arm REQUIRED)

get_filename_component(_zek_src "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
if(NOT DEFINED ZEK_ARMHF_EXTRA)
  if(DEFINED ENV{ZEK_ARMHF_EXTRA})
    set(ZEK_ARMHF_EXTRA "$ENV{ZEK_ARMHF_EXTRA}")
  else()
    set(ZEK_ARMHF_EXTRA "${_zek_src}/build/armhf-deps")
  endif()
endif()
set(_zek_extra "${ZEK_ARMHF_EXTRA}/root/usr")
if(NOT EXISTS "${_zek_extra}/include/Poco")
  message(FATAL_ERROR "armhf: ${_zek_extra} has no Poco; run scripts/install-deps-armhf.sh")
endif()
list(APPEND CMAKE_PREFIX_PATH "${_zek_extra}")
list(APPEND CMAKE_LIBRARY_PATH "${_zek_extra}/lib/arm-linux-gnueabihf")
list(APPEND CMAKE_INCLUDE_PATH "${_zek_extra}/include")
# Their headers are searched after ours and the system's; their libraries' own dependencies resolve
# from the same folder at link time.
set(CMAKE_C_FLAGS_INIT "-idirafter ${_zek_extra}/include")
set(CMAKE_CXX_FLAGS_INIT "-idirafter ${_zek_extra}/include")
# The build tree's run path as DT_RPATH, not DT_RUNPATH: only the former also serves the unpacked
# libraries' own dependencies (PocoUtil needs PocoJSON), so a program started by a script or
# another program through binfmt, without the emulator's library path, finds them too.
set(CMAKE_EXE_LINKER_FLAGS_INIT
  "-Wl,-rpath-link,${_zek_extra}/lib/arm-linux-gnueabihf -Wl,--disable-new-dtags")
set(CMAKE_SHARED_LINKER_FLAGS_INIT
  "-Wl,-rpath-link,${_zek_extra}/lib/arm-linux-gnueabihf -Wl,--disable-new-dtags")

set(CMAKE_CROSSCOMPILING_EMULATOR ${ZEK_QEMU_ARM})

# Only the armhf pkg-config files.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig:${_zek_extra}/lib/arm-linux-gnueabihf/pkgconfig")

# Never the host's libraries or packages; programs (flex, bison, the code generators) are the host's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_IGNORE_PREFIX_PATH /usr/lib/x86_64-linux-gnu)
