# cmake -DZARVO_SRC=<src folder> -DZARVO_MANIFEST=<manifest.cmake> -P check.cmake
#
# Fails when a file under the source folder (src/) includes a header of a module its own module
# does not depend on, or another module's private header, or when a file belongs to no module.
# Quoted includes are resolved as the compiler does: beside the including file first, then from
# src/.

cmake_minimum_required(VERSION 3.25)
include(${ZARVO_MANIFEST})
# Manifests written by zarvo_check_layers() name their tree; a hand-written one is the core's.
if(NOT DEFINED ZARVO_TREE)
  set(ZARVO_TREE zarvo-core)
  set(ZARVO_DECLARED_IN zarvo-core/CMakeLists.txt)
endif()

foreach(m IN LISTS ZARVO_MODULES)
  foreach(f IN LISTS ZARVO_MODULE_${m}_FILES)
    set("owner_${f}" ${m})
  endforeach()
endforeach()

set(problems "")
file(GLOB_RECURSE all_files RELATIVE ${ZARVO_SRC} ${ZARVO_SRC}/*.cpp ${ZARVO_SRC}/*.hpp)
foreach(f IN LISTS all_files)
  if(NOT DEFINED "owner_${f}")
    string(APPEND problems "  src/${f} belongs to no module: add it to a zarvo_module() in ${ZARVO_DECLARED_IN}\n")
  endif()
endforeach()

foreach(m IN LISTS ZARVO_MODULES)
  foreach(f IN LISTS ZARVO_MODULE_${m}_FILES)
    if(NOT EXISTS ${ZARVO_SRC}/${f})
      continue()
    endif()
    file(STRINGS ${ZARVO_SRC}/${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
    get_filename_component(dir "${f}" DIRECTORY)
    foreach(line IN LISTS lines)
      if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
        continue()
      endif()
      set(inc "${CMAKE_MATCH_1}")
      if(dir AND EXISTS "${ZARVO_SRC}/${dir}/${inc}")
        set(target "${dir}/${inc}")
      elseif(EXISTS "${ZARVO_SRC}/${inc}")
        set(target "${inc}")
      else()
        continue()  # not ours (generated, or missing: the compiler says so)
      endif()
      cmake_path(NORMAL_PATH target)
      if(target MATCHES "^\\.\\./" OR NOT DEFINED "owner_${target}")
        continue()
      endif()
      set(to "${owner_${target}}")
      if(to STREQUAL m)
        continue()
      endif()
      if(NOT to IN_LIST ZARVO_MODULE_${m}_ALLOWED)
        string(APPEND problems
          "  src/${f} (module ${m}) includes \"${inc}\" of module ${to}, which ${m} does not depend on\n")
      elseif(target IN_LIST ZARVO_MODULE_${to}_PRIVATE)
        string(APPEND problems
          "  src/${f} (module ${m}) includes \"${inc}\", a private header of module ${to}\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(problems)
  string(REPLACE ";" " " order "${ZARVO_MODULES}")
  message(FATAL_ERROR "${ZARVO_TREE}'s layers are broken:\n${problems}"
    "Modules, lowest layer first: ${order}. A module may include only its own headers and the "
    "public headers of the modules it depends on (${ZARVO_DECLARED_IN}).")
endif()
