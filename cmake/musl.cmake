# count on musl, the small C library, instead of glibc: the Linux program
# that ships (and the benchmarks' count_portable) link musl statically,
# position-independent. Nearly all of a run is starting the process, and
# musl's start-up, relocating the program included, costs a small part of
# what glibc's static one costs without relocating, so the program keeps
# every protection and still starts near the floor (bench/README.md, "Where
# the start-up goes" and "Hardening, option by option"). doc/DESIGN.md says why this
# library, and what to do if the header trick below breaks.
#
# How: one compiler, two C libraries in one tree. count_link_musl(TARGET)
# compiles TARGET against musl's headers, in place of glibc's, and links it
# with -nostdlib against musl's start files and libc.a and GCC's libgcc;
# each library of ours that it links (count_core, count_os) is replaced by
# a twin, NAME_musl, of the same sources, options and properties, built the
# same way. Everything else in the tree (GoogleTest's tests, the sanitizer
# and fuzz trees) keeps glibc. C++ takes only the compiler's
# own libstdc++ headers, nothing from its library (a link that needed it
# would fail); those headers test glibc's version with __GLIBC_PREREQ in #if,
# which is 0 here, so they use what every C library has.
#
# Debian's musl-dev (Multi-Arch: musl-dev:arm64 and :s390x beside the cross
# compilers; scripts/setup installs them): headers in /usr/include/TRIPLE,
# start files and libc.a in /usr/lib/TRIPLE, TRIPLE being PROCESSOR-linux-musl.
#
# COUNT_MUSL is on by default for static GCC builds on Linux (not the
# sanitizer or fuzz trees, whose runtimes need glibc, nor a dynamic build).

# TARGET on musl, where COUNT_MUSL is on: called once its link options are
# final (count_link_hardened), it takes effect at the end of the top
# directory, when the libraries it links have all their properties.
function(count_link_musl target)
  if(NOT COUNT_MUSL)
    return()
  endif()
  if("fortify" IN_LIST COUNT_HARDENING)
    message(FATAL_ERROR "COUNT_HARDENING: musl has no checked C functions (__*_chk) for fortify")
  endif()
  # (A deferred call's arguments are read when it runs: the name goes in now.)
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL count_musl_finish ${target})")
endfunction()

if(NOT DEFINED COUNT_MUSL)
  set(count_musl_default OFF)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU"
     AND COUNT_STATIC AND NOT COUNT_SANITIZE)
    set(count_musl_default ON)
  endif()
endif()
option(COUNT_MUSL "Link count with musl (static-PIE), not glibc" ${count_musl_default})
if(NOT COUNT_MUSL)
  return()
endif()
if(NOT COUNT_STATIC OR COUNT_SANITIZE)
  message(FATAL_ERROR "COUNT_MUSL links count statically, without sanitizers: "
                      "configure with -DCOUNT_MUSL=OFF for a dynamic or sanitizer build")
endif()

set(count_musl_triple ${CMAKE_SYSTEM_PROCESSOR}-linux-musl)
set(count_musl_include /usr/include/${count_musl_triple})
set(count_musl_lib /usr/lib/${count_musl_triple})
if(NOT EXISTS ${count_musl_include}/stdlib.h OR NOT EXISTS ${count_musl_lib}/libc.a)
  message(FATAL_ERROR "no musl for ${CMAKE_SYSTEM_PROCESSOR} in ${count_musl_lib} (Debian's musl-dev for that "
                      "architecture: bash scripts/setup test, or cross for the cross trees)")
endif()

# A file of GCC's own (its headers, crtbegin and crtend, libgcc).
function(count_musl_gcc_file variable name)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} has no ${name}")
  endif()
  set(${variable} ${path} PARENT_SCOPE)
endfunction()
count_musl_gcc_file(count_musl_gcc_include include)

# The include path, in the order the compiler would search it for glibc:
# libstdc++'s folders (C++ only), musl's headers where glibc's were, GCC's
# own. Joined to their flag, as compile options that differ only in their
# folder would otherwise be merged.
set(count_musl_compile -nostdinc)
foreach(dir IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
  if(dir MATCHES "/c\\+\\+/")
    list(APPEND count_musl_compile $<$<COMPILE_LANGUAGE:CXX>:-isystem${dir}>)
  endif()
endforeach()
list(APPEND count_musl_compile -isystem${count_musl_include} -isystem${count_musl_gcc_include}
  "$<$<COMPILE_LANGUAGE:CXX>:-D__GLIBC_PREREQ(major,minor)=0>")

# The start files around the program's objects, as GCC's driver orders
# them: static-PIE (rcrt1.o relocates the program before anything runs),
# or a plain static program.
foreach(name crtbeginS.o crtendS.o crtbeginT.o crtend.o libgcc.a libgcc_eh.a)
  string(MAKE_C_IDENTIFIER ${name} id)
  count_musl_gcc_file(count_musl_${id} ${name})
endforeach()
set(count_musl_libraries -Wl,--start-group ${count_musl_lib}/libc.a ${count_musl_libgcc_a}
  ${count_musl_libgcc_eh_a} -Wl,--end-group)

# The twin of one of our libraries, built against musl (see the top).
function(count_musl_twin library)
  if(TARGET ${library}_musl)
    return()
  endif()
  get_target_property(type ${library} TYPE)
  get_target_property(sources ${library} SOURCES)
  get_target_property(source_dir ${library} SOURCE_DIR)
  list(TRANSFORM sources PREPEND ${source_dir}/ REGEX "^[^/$]")
  string(REPLACE "_LIBRARY" "" kind ${type})
  add_library(${library}_musl ${kind} ${sources})
  foreach(property COMPILE_OPTIONS COMPILE_DEFINITIONS INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES
                   INTERPROCEDURAL_OPTIMIZATION_RELEASE INTERPROCEDURAL_OPTIMIZATION_RELWITHDEBINFO
                   INTERPROCEDURAL_OPTIMIZATION_MINSIZEREL)
    get_target_property(value ${library} ${property})
    if(value)
      set_property(TARGET ${library}_musl PROPERTY ${property} "${value}")
    endif()
  endforeach()
  set_property(TARGET ${library}_musl APPEND PROPERTY COMPILE_OPTIONS ${count_musl_compile})
  get_target_property(links ${library} LINK_LIBRARIES)
  if(links)
    message(FATAL_ERROR "${library} links ${links}: cmake/musl.cmake builds no twin of that")
  endif()
endfunction()

# count_link_musl's work, at the end of the top directory.
function(count_musl_finish target)
  get_target_property(links ${target} LINK_LIBRARIES)
  if(NOT links)
    set(links)
  endif()
  set(twins)
  foreach(library IN LISTS links)
    if(NOT TARGET ${library})
      message(FATAL_ERROR "${target} links ${library}: cmake/musl.cmake links only our own libraries on musl")
    endif()
    count_musl_twin(${library})
    list(APPEND twins ${library}_musl)
  endforeach()
  get_target_property(link_options ${target} LINK_OPTIONS)
  if("-static-pie" IN_LIST link_options)
    set(start ${count_musl_lib}/rcrt1.o ${count_musl_lib}/crti.o ${count_musl_crtbeginS_o})
    set(end ${count_musl_crtendS_o} ${count_musl_lib}/crtn.o)
  else()
    set(start -static ${count_musl_lib}/crt1.o ${count_musl_lib}/crti.o ${count_musl_crtbeginT_o})
    set(end ${count_musl_crtend_o} ${count_musl_lib}/crtn.o)
  endif()
  set_property(TARGET ${target} APPEND PROPERTY COMPILE_OPTIONS ${count_musl_compile})
  set_property(TARGET ${target} APPEND PROPERTY LINK_OPTIONS -nostdlib ${start})
  set_property(TARGET ${target} PROPERTY LINK_LIBRARIES ${twins} ${count_musl_libraries} ${end})
endfunction()
