# Libraries in layers: one static library per module, declared lowest layer first, with a check of
# every include against the declarations. The core and the application each make one such tree.
#
#   zarvo_layers(<tree> SOURCE_DIR <dir> PREFIX <prefix> UMBRELLA <target> [BELOW <target>...])
#
# starts a tree: the modules declared after it hold the files under SOURCE_DIR, their targets are
# <prefix><module>, UMBRELLA is made as an interface target that links them all (the one name
# consumers link), and every module links the BELOW targets (a tree underneath this one, which
# any module may use). zarvo_check_layers() ends the tree. The tree's name heads the check's
# messages, which point at the file that called zarvo_layers().
#
#   zarvo_module(<name> [FILES <entry>...] [DEPS <module>...] [LIBS <target>...]
#                [PRIVATE_LIBS <target>...] [PRIVATE_HEADERS <path>...] [CHECK_ONLY])
#
# FILES lists what the module holds, relative to SOURCE_DIR: an entry ending in "/" is a whole
# folder (recursively), any other entry a glob in one folder ("queue.*", "http/config.*"). The
# default is the folder named like the module ("<name>/"). A file claimed by an earlier module
# stays with it, so a folder can give one low-level file to a lower module ("http/config.*") and
# the rest to a higher one ("http/").
# DEPS are modules of the same tree declared before this one; a module may include the public
# headers of its dependencies and of theirs. PRIVATE_HEADERS may only be included by the module's
# own files (and its tests). LIBS link PUBLIC, PRIVATE_LIBS PRIVATE.
# CHECK_ONLY: the module's includes are checked, but it makes no target and is not in the
# umbrella; its files are built by hand (an executable's sources, a plug-in), and those targets
# depend on <prefix>layers so that the check runs before them.
#
# Every header is included by its path under SOURCE_DIR.

function(zarvo_layers tree)
  cmake_parse_arguments(PARSE_ARGV 1 T "" "SOURCE_DIR;PREFIX;UMBRELLA" "BELOW")
  if(T_UNPARSED_ARGUMENTS OR NOT T_SOURCE_DIR OR NOT T_PREFIX OR NOT T_UMBRELLA)
    message(FATAL_ERROR "zarvo_layers(${tree}): needs SOURCE_DIR, PREFIX and UMBRELLA "
                        "(unknown arguments: ${T_UNPARSED_ARGUMENTS})")
  endif()
  get_property(open GLOBAL PROPERTY ZARVO_LAYERS_OPEN)
  if(open)
    message(FATAL_ERROR "zarvo_layers(${tree}): the tree of ${open} is not closed by zarvo_check_layers()")
  endif()
  set(p ${T_PREFIX})
  file(RELATIVE_PATH declared_in ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_LIST_FILE})
  set_property(GLOBAL PROPERTY ZARVO_LAYERS_OPEN ${p})
  set_property(GLOBAL PROPERTY ${p}TREE ${tree})
  set_property(GLOBAL PROPERTY ${p}DECLARED_IN ${declared_in})
  set_property(GLOBAL PROPERTY ${p}SRC ${T_SOURCE_DIR})
  set_property(GLOBAL PROPERTY ${p}UMBRELLA ${T_UMBRELLA})
  set_property(GLOBAL PROPERTY ${p}BELOW ${T_BELOW})
  set_property(GLOBAL PROPERTY ${p}MODULES "")
  set_property(GLOBAL PROPERTY ${p}CLAIMED "")
  add_library(${T_UMBRELLA} INTERFACE)
endfunction()

function(zarvo_module name)
  cmake_parse_arguments(PARSE_ARGV 1 M "CHECK_ONLY" "" "FILES;DEPS;LIBS;PRIVATE_LIBS;PRIVATE_HEADERS")
  if(M_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zarvo_module(${name}): unknown arguments ${M_UNPARSED_ARGUMENTS}")
  endif()
  get_property(p GLOBAL PROPERTY ZARVO_LAYERS_OPEN)
  if(NOT p)
    message(FATAL_ERROR "zarvo_module(${name}): no tree is open (zarvo_layers() first)")
  endif()
  get_property(src GLOBAL PROPERTY ${p}SRC)
  get_property(below GLOBAL PROPERTY ${p}BELOW)
  get_property(umbrella GLOBAL PROPERTY ${p}UMBRELLA)
  get_property(declared GLOBAL PROPERTY ${p}MODULES)
  get_property(claimed GLOBAL PROPERTY ${p}CLAIMED)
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
      file(GLOB_RECURSE found CONFIGURE_DEPENDS RELATIVE ${src} ${src}/${entry}*.cpp ${src}/${entry}*.hpp)
    else()
      file(GLOB found CONFIGURE_DEPENDS RELATIVE ${src} ${src}/${entry})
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
    get_property(dep_allowed GLOBAL PROPERTY ${p}MODULE_${dep}_ALLOWED)
    list(APPEND allowed ${dep_allowed})
  endforeach()
  list(REMOVE_DUPLICATES allowed)

  if(NOT M_CHECK_ONLY)
    set(sources ${files})
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    list(TRANSFORM files PREPEND ${src}/ OUTPUT_VARIABLE abs_files)
    list(TRANSFORM M_DEPS PREPEND ${p} OUTPUT_VARIABLE dep_targets)
    set(target ${p}${name})
    if(sources)
      add_library(${target} STATIC ${abs_files})
      target_include_directories(${target} PUBLIC ${src})
      target_link_libraries(${target} PUBLIC ${dep_targets} ${below} ${M_LIBS} PRIVATE ${M_PRIVATE_LIBS})
      add_dependencies(${target} ${p}layers)
    else()
      add_library(${target} INTERFACE ${abs_files})
      target_include_directories(${target} INTERFACE ${src})
      target_link_libraries(${target} INTERFACE ${dep_targets} ${below} ${M_LIBS} ${M_PRIVATE_LIBS})
    endif()
    target_link_libraries(${umbrella} INTERFACE ${target})
    set_property(GLOBAL APPEND PROPERTY ${p}TARGETS ${target})
  endif()

  set_property(GLOBAL APPEND PROPERTY ${p}MODULES ${name})
  set_property(GLOBAL APPEND PROPERTY ${p}CLAIMED ${files})
  set_property(GLOBAL PROPERTY ${p}MODULE_${name}_FILES ${files})
  set_property(GLOBAL PROPERTY ${p}MODULE_${name}_ALLOWED ${allowed})
  set_property(GLOBAL PROPERTY ${p}MODULE_${name}_PRIVATE ${M_PRIVATE_HEADERS})
endfunction()

# Ends the open tree. Writes what its modules hold and may include, and checks every include under
# its SOURCE_DIR against it at each build: an include across the layers upwards, of another
# module's private header, or a file no module holds fails the build before anything compiles.
function(zarvo_check_layers)
  get_property(p GLOBAL PROPERTY ZARVO_LAYERS_OPEN)
  if(NOT p)
    message(FATAL_ERROR "zarvo_check_layers(): no tree is open (zarvo_layers() first)")
  endif()
  set_property(GLOBAL PROPERTY ZARVO_LAYERS_OPEN "")
  get_property(tree GLOBAL PROPERTY ${p}TREE)
  get_property(declared_in GLOBAL PROPERTY ${p}DECLARED_IN)
  get_property(src GLOBAL PROPERTY ${p}SRC)
  get_property(modules GLOBAL PROPERTY ${p}MODULES)
  set(manifest "set(ZARVO_TREE ${tree})\nset(ZARVO_DECLARED_IN ${declared_in})\nset(ZARVO_MODULES ${modules})\n")
  foreach(m IN LISTS modules)
    foreach(what FILES ALLOWED PRIVATE)
      get_property(v GLOBAL PROPERTY ${p}MODULE_${m}_${what})
      string(APPEND manifest "set(ZARVO_MODULE_${m}_${what} ${v})\n")
    endforeach()
  endforeach()
  set(manifest_file ${CMAKE_CURRENT_BINARY_DIR}/layers/manifest.cmake)
  file(CONFIGURE OUTPUT ${manifest_file} CONTENT "${manifest}")
  # A new file anywhere under the source folder reconfigures, so that the check sees it.
  file(GLOB_RECURSE all_files CONFIGURE_DEPENDS ${src}/*.cpp ${src}/*.hpp)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/layers/checked.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DZARVO_SRC=${src} -DZARVO_MANIFEST=${manifest_file}
            -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/check.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${all_files} ${manifest_file} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/check.cmake
    COMMENT "Checking the includes of ${tree} against its layers"
    VERBATIM)
  add_custom_target(${p}layers DEPENDS ${stamp})
  # Every module, without tests or tools: `cmake --build <dir> --target <prefix>modules`.
  get_property(targets GLOBAL PROPERTY ${p}TARGETS)
  add_custom_target(${p}modules DEPENDS ${targets})
endfunction()
