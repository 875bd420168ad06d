# Precompiled framework headers for a checking tree (TARN_PCH, on in the
# checking presets). A unit that includes the window module's header spends
# three quarters of its compile time reading it; with one precompiled copy
# per layer it reads it once per tree. Every target that links a framework
# layer reuses the precompiled headers of that layer (REUSE_FROM), so a
# target sees no framework header above its layer; the test programs and
# their helpers have their own, with gtest, as their directory compiles with
# other options. The headers are only included ahead of a unit's own: a
# developer's tree (TARN_PCH off) still shows a missing include.
#
# A precompiled header is used only when the unit's options agree with its
# own; otherwise the compiler reads the headers as usual and says so
# (-Winvalid-pch, which CMake adds), so a mismatch costs time, never a wrong
# build.

option(TARN_PCH "Precompiled framework headers shared by the targets of each layer" OFF)

# The layers, highest first, with the header a unit of that layer most often
# reads (each includes those of the layers below).
set(tarn_pch_layers tarn_juce tarn_juce_midi tarn_juce_core)
set(tarn_pch_header_tarn_juce <juce_gui_basics/juce_gui_basics.h>)
set(tarn_pch_header_tarn_juce_midi <juce_events/juce_events.h>)
set(tarn_pch_header_tarn_juce_core <juce_core/juce_core.h>)

# Targets whose units do not read the framework: a precompiled header would
# only cost them its loading.
set(tarn_pch_skip tarn_weft tarn_font_data tarn_test_shard_results tarn_test_check)

function(tarn_pch_targets_in dir out)
  get_directory_property(targets DIRECTORY ${dir} BUILDSYSTEM_TARGETS)
  get_directory_property(subdirs DIRECTORY ${dir} SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    tarn_pch_targets_in(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# tarn_pch_host(<host> <layer> <tests|libs> <EXECUTABLE|LIBRARY> <options>):
# the target that compiles the layer's headers (with gtest's for the tests)
# with the options of the targets that use it (an executable's units are
# position independent as an executable's, which a precompiled header must
# agree with).
function(tarn_pch_host host layer kind type options)
  set(src ${CMAKE_BINARY_DIR}/tarn_pch/${host}.cpp)
  file(CONFIGURE OUTPUT ${src} CONTENT "// The precompiled headers' own unit.\n")
  add_library(${host} OBJECT ${src})
  if(type STREQUAL "EXECUTABLE")
    set_property(TARGET ${host} PROPERTY POSITION_INDEPENDENT_CODE OFF)
    list(APPEND options ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
  endif()
  set_property(TARGET ${host} PROPERTY COMPILE_OPTIONS ${options})
  target_link_libraries(${host} PRIVATE ${layer})
  set(headers ${tarn_pch_header_${layer}})
  if(kind STREQUAL "tests")
    target_link_libraries(${host} PRIVATE GTest::gtest)
    list(APPEND headers <gtest/gtest.h>)
  endif()
  foreach(h IN LISTS headers)
    target_precompile_headers(${host} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${h}>")
  endforeach()
endfunction()

# A precompiled header costs about as much as two units that read it: it is
# made only for a kind of target that has at least three units' worth.
set(tarn_pch_min_targets 3)

if(TARN_PCH)
  tarn_pch_targets_in(${PROJECT_SOURCE_DIR} tarn_all_targets)
  set(tarn_pch_hosts "")
  foreach(t IN LISTS tarn_all_targets)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$"
       OR t IN_LIST tarn_pch_skip OR t IN_LIST tarn_pch_layers)
      continue()
    endif()
    tarn_link_closure(${t} closure)
    set(layer "")
    foreach(l IN LISTS tarn_pch_layers)
      if(l IN_LIST closure)
        set(layer ${l})
        break()
      endif()
    endforeach()
    if(NOT layer)
      continue()
    endif()
    get_target_property(dir ${t} SOURCE_DIR)
    string(FIND "${dir}/" "${PROJECT_SOURCE_DIR}/tests/" in_tests)
    set(kind libs)
    if(in_tests EQUAL 0)
      set(kind tests)
    endif()
    if(NOT type STREQUAL "EXECUTABLE")
      set(type LIBRARY)
    endif()
    # Its options (its folder's, and its own: the fuzz tree's coverage
    # instrumentation) must be the header's too.
    get_target_property(options ${t} COMPILE_OPTIONS)
    if(NOT options)
      set(options "")
    endif()
    string(MD5 options_key "${kind} ${type} ${options}")
    string(SUBSTRING ${options_key} 0 6 options_key)
    set(host tarn_pch_${kind}_${layer}_${options_key})
    if(NOT host IN_LIST tarn_pch_hosts)
      list(APPEND tarn_pch_hosts ${host})
      set(tarn_pch_args_${host} ${layer} ${kind} ${type} "${options}")
    endif()
    list(APPEND tarn_pch_users_${host} ${t})
  endforeach()
  foreach(host IN LISTS tarn_pch_hosts)
    list(LENGTH tarn_pch_users_${host} n)
    if(n LESS tarn_pch_min_targets)
      continue()
    endif()
    list(POP_FRONT tarn_pch_args_${host} layer kind type)
    tarn_pch_host(${host} ${layer} ${kind} ${type} "${tarn_pch_args_${host}}")
    set_property(TARGET ${tarn_pch_users_${host}} PROPERTY PRECOMPILE_HEADERS_REUSE_FROM ${host})
  endforeach()
endif()
