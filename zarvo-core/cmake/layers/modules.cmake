# The core's modules: one static library per module, declared lowest layer first.
#
#   zarvo_module(<name> [FILES <entry>...] [DEPS <module>...] [LIBS <target>...]
#                [PRIVATE_LIBS <target>...] [PRIVATE_HEADERS <path>...])
#
# FILES lists what the module holds, relative to src/: an entry ending in "/" is a whole folder
# (recursively), any other entry a glob in one folder ("queue.*", "http/config.*"). The default
# is the folder named like the module ("<name>/"). A file claimed by an earlier module stays
# with it, so a folder can give one low-level file to a lower module ("http/config.*") and the
# rest to a higher one ("http/").
# DEPS are modules declared before this one; a module may include the public headers of its
# dependencies and of theirs. PRIVATE_HEADERS may only be included by the module's own files
# (and its tests). LIBS link PUBLIC, PRIVATE_LIBS PRIVATE.
#
# The target is zarvo_<name>; the umbrella target zarvo_core links every module, so consumers
# link zarvo_core alone. Every header is included by its path under src/.

set(ZARVO_SRC ${CMAKE_CURRENT_SOURCE_DIR}/src)
set(_zarvo_layers_dir ${CMAKE_CURRENT_LIST_DIR})
set_property(GLOBAL PROPERTY ZARVO_MODULES "")
set_property(GLOBAL PROPERTY ZARVO_CLAIMED "")

add_library(zarvo_core INTERFACE)

function(zarvo_module name)
  cmake_parse_arguments(PARSE_ARGV 1 M "" "" "FILES;DEPS;LIBS;PRIVATE_LIBS;PRIVATE_HEADERS")
  if(M_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zarvo_module(${name}): unknown arguments ${M_UNPARSED_ARGUMENTS}")
  endif()
  get_property(declared GLOBAL PROPERTY ZARVO_MODULES)
  get_property(claimed GLOBAL PROPERTY ZARVO_CLAIMED)
  if(name IN_LIST declared)
    message(FATAL_ERROR "zarvo_module(${name}): declared twice")
  endif()
  foreach(dep IN LISTS M_DEPS)
    if(NOT dep IN_LIST declared)
      message(FATAL_ERROR "zarvo_module(${name}): depends on `${dep}`, which is not declared before it "
                          "(modules are declared in layer order, lowest first)")
    endif()
  endforeach()
  if(NOT M_FILES)
    set(M_FILES "${name}/")
  endif()

  set(files "")
  foreach(entry IN LISTS M_FILES)
    if(entry MATCHES "/$")
      file(GLOB_RECURSE found CONFIGURE_DEPENDS RELATIVE ${ZARVO_SRC}
           ${ZARVO_SRC}/${entry}*.cpp ${ZARVO_SRC}/${entry}*.hpp)
    else()
      file(GLOB found CONFIGURE_DEPENDS RELATIVE ${ZARVO_SRC} ${ZARVO_SRC}/${entry})
      list(FILTER found INCLUDE REGEX "\\.(cpp|hpp)$")
    endif()
    foreach(f IN LISTS found)
      if(NOT f IN_LIST claimed AND NOT f IN_LIST files)
        list(APPEND files ${f})
      endif()
    endforeach()
  endforeach()
  if(NOT files)
    message(FATAL_ERROR "zarvo_module(${name}): no files match ${M_FILES}")
  endif()
  foreach(h IN LISTS M_PRIVATE_HEADERS)
    if(NOT h IN_LIST files)
      message(FATAL_ERROR "zarvo_module(${name}): private header ${h} is not one of its files")
    endif()
  endforeach()

  # What the module may include: itself, its dependencies and everything they may include.
  set(allowed ${name})
  foreach(dep IN LISTS M_DEPS)
    get_property(dep_allowed GLOBAL PROPERTY ZARVO_MODULE_${dep}_ALLOWED)
    list(APPEND allowed ${dep_allowed})
  endforeach()
  list(REMOVE_DUPLICATES allowed)

  set(sources ${files})
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  list(TRANSFORM files PREPEND ${ZARVO_SRC}/ OUTPUT_VARIABLE abs_files)
  set(target zarvo_${name})
  if(sources)
    add_library(${target} STATIC ${abs_files})
    target_include_directories(${target} PUBLIC ${ZARVO_SRC})
    list(TRANSFORM M_DEPS PREPEND zarvo_ OUTPUT_VARIABLE dep_targets)
    target_link_libraries(${target} PUBLIC ${dep_targets} ${M_LIBS} PRIVATE ${M_PRIVATE_LIBS})
    add_dependencies(${target} zarvo_layers)
  else()
    add_library(${target} INTERFACE ${abs_files})
    target_include_directories(${target} INTERFACE ${ZARVO_SRC})
    list(TRANSFORM M_DEPS PREPEND zarvo_ OUTPUT_VARIABLE dep_targets)
    target_link_libraries(${target} INTERFACE ${dep_targets} ${M_LIBS} ${M_PRIVATE_LIBS})
  endif()
  target_link_libraries(zarvo_core INTERFACE ${target})

  set_property(GLOBAL APPEND PROPERTY ZARVO_MODULES ${name})
  set_property(GLOBAL APPEND PROPERTY ZARVO_CLAIMED ${files})
  set_property(GLOBAL PROPERTY ZARVO_MODULE_${name}_FILES ${files})
  set_property(GLOBAL PROPERTY ZARVO_MODULE_${name}_ALLOWED ${allowed})
  set_property(GLOBAL PROPERTY ZARVO_MODULE_${name}_PRIVATE ${M_PRIVATE_HEADERS})
endfunction()

# Writes what the modules hold and may include, and checks every include of src/ against it at
# each build: an include across the layers upwards, of another module's private header, or a
# file no module holds fails the build before anything compiles.
function(zarvo_check_layers)
  get_property(modules GLOBAL PROPERTY ZARVO_MODULES)
  set(manifest "set(ZARVO_MODULES ${modules})\n")
  foreach(m IN LISTS modules)
    foreach(what FILES ALLOWED PRIVATE)
      get_property(v GLOBAL PROPERTY ZARVO_MODULE_${m}_${what})
      string(APPEND manifest "set(ZARVO_MODULE_${m}_${what} ${v})\n")
    endforeach()
  endforeach()
  set(manifest_file ${CMAKE_CURRENT_BINARY_DIR}/layers/manifest.cmake)
  file(CONFIGURE OUTPUT ${manifest_file} CONTENT "${manifest}")
  # A new file anywhere under src/ reconfigures, so that the check sees it.
  file(GLOB_RECURSE all_files CONFIGURE_DEPENDS ${ZARVO_SRC}/*.cpp ${ZARVO_SRC}/*.hpp)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/layers/checked.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DZARVO_SRC=${ZARVO_SRC} -DZARVO_MANIFEST=${manifest_file}
            -P ${_zarvo_layers_dir}/check.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${all_files} ${manifest_file} ${_zarvo_layers_dir}/check.cmake
    COMMENT "Checking the includes of zarvo-core against its layers"
    VERBATIM)
  add_custom_target(zarvo_layers DEPENDS ${stamp})
  # Every module, without tests or tools: `cmake --build <dir> --target zarvo_modules`.
  list(TRANSFORM modules PREPEND zarvo_ OUTPUT_VARIABLE module_targets)
  add_custom_target(zarvo_modules DEPENDS ${module_targets})
endfunction()
