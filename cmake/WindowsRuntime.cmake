# tarvonix-run.exe: the runtime of Windows executables, cross-built with
# mingw-w64 against the Windows perl that scripts/windows/build-perl.sh
# makes (TARVONIX_WINDOWS_PERL, see cmake/mingw-w64.cmake).
#
# The interpreter is perl's DLL (XS modules import their API from it by
# name), reached through a delay-load import library made from the tree's
# .def file, so that the executable starts without the DLL beside it and
# loads it itself once the archive is found (launcher/main_windows.cc).
# The interpreter-facing code is compiled with the tree's own ccflags: the
# interpreter's structures must have the layout the DLL was built with.

set(WINPERL ${TARVONIX_WINDOWS_PERL})
set(WINPERL_CORE ${WINPERL}/lib/CORE)
if(NOT EXISTS ${WINPERL_CORE}/perl.h)
  message(FATAL_ERROR "no Windows perl in ${WINPERL} (run scripts/windows/build-perl.sh, or set "
                      "TARVONIX_WINDOWS_PERL)")
endif()

file(GLOB WINPERL_DEF ${WINPERL_CORE}/perl5*.def)
list(LENGTH WINPERL_DEF def_count)
if(NOT def_count EQUAL 1)
  message(FATAL_ERROR "expected one perl5NN.def in ${WINPERL_CORE}, found: ${WINPERL_DEF}")
endif()
get_filename_component(WINPERL_DLL_STEM ${WINPERL_DEF} NAME_WE)
set(WINPERL_DLL ${WINPERL_DLL_STEM}.dll)

# The compiler flags perl was built with, from its Config.
find_program(HOST_PERL perl REQUIRED)
execute_process(
  COMMAND ${HOST_PERL} -ne "print $1 if /^ccflags='([^']*)'/" ${WINPERL}/lib/Config_heavy.pl
  OUTPUT_VARIABLE WINPERL_CCFLAGS OUTPUT_STRIP_TRAILING_WHITESPACE)
if(WINPERL_CCFLAGS STREQUAL "")
  message(FATAL_ERROR "cannot read ccflags from ${WINPERL}/lib/Config_heavy.pl")
endif()
separate_arguments(WINPERL_CCFLAGS UNIX_COMMAND "${WINPERL_CCFLAGS}")

find_program(MINGW_DLLTOOL ${TARVONIX_MINGW_TARGET}-dlltool REQUIRED)
set(PERL_DELAYLIB ${CMAKE_BINARY_DIR}/lib${WINPERL_DLL_STEM}.delay.a)
add_custom_command(
  OUTPUT ${PERL_DELAYLIB}
  COMMAND ${MINGW_DLLTOOL} --input-def ${WINPERL_DEF} --dllname ${WINPERL_DLL}
          --output-delaylib ${PERL_DELAYLIB}
  DEPENDS ${WINPERL_DEF}
  COMMENT "delay-load import library of ${WINPERL_DLL}")
add_custom_target(perl_delaylib DEPENDS ${PERL_DELAYLIB})

# The application manifest (launcher/runtime_windows.rc says what it asks).
enable_language(RC)

add_executable(tarvonix-run
  launcher/runtime_windows.rc
  launcher/main_windows.cc
  launcher/interpreter_calls.cc
  launcher/runtime_identity.cc
  launcher/hooks/require_names.cc
  launcher/hooks/compile_memory.cc
  launcher/hooks/open_roles.cc
  launcher/hooks/interpreter_setup.cc
  launcher/hooks/host_tables_windows.cc
  launcher/hooks/tree_directory_windows.cc)
add_dependencies(tarvonix-run perl_delaylib)
target_include_directories(tarvonix-run PRIVATE ${CMAKE_BINARY_DIR}/layer-views/tarvonix_launcher)
target_include_directories(tarvonix-run SYSTEM PRIVATE ${WINPERL_CORE})
target_compile_options(tarvonix-run PRIVATE ${WINPERL_CCFLAGS}
  # perl's headers are not warning-clean C++.
  -Wno-unused-variable -Wno-register -Wno-literal-suffix)
target_compile_definitions(tarvonix-run PRIVATE TARVONIX_PERL_DLL="${WINPERL_DLL}")
target_link_libraries(tarvonix-run PRIVATE tarvonix_launcher ${PERL_DELAYLIB})
target_link_options(tarvonix-run PRIVATE -static -static-libgcc -static-libstdc++)
set_target_properties(tarvonix-run PROPERTIES OUTPUT_NAME tarvonix-run SUFFIX .exe)
set_source_files_properties(launcher/runtime_windows.rc PROPERTIES
  OBJECT_DEPENDS ${CMAKE_SOURCE_DIR}/launcher/runtime_windows.manifest)

tarvonix_split_debug(tarvonix-run)
