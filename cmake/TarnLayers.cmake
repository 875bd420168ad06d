# Which layer may link which: a target below the window layer that reaches a
# GUI module through any of its libraries fails the configure step, so the
# split of cmake/TarnJuce.cmake cannot erode unnoticed.

# Every target a target links, directly or through its libraries.
function(tarn_link_closure target out)
  set(seen "")
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue t)
    if(t IN_LIST seen OR NOT TARGET ${t})
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(type ${t} TYPE)
    set(props INTERFACE_LINK_LIBRARIES)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      list(APPEND props LINK_LIBRARIES)
    endif()
    foreach(p IN LISTS props)
      get_target_property(libs ${t} ${p})
      foreach(lib IN LISTS libs)
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
        if(lib AND TARGET ${lib})
          get_target_property(aliased ${lib} ALIASED_TARGET)
          if(aliased)
            set(lib ${aliased})
          endif()
          list(APPEND queue ${lib})
        endif()
      endforeach()
    endforeach()
  endwhile()
  list(REMOVE_ITEM seen ${target})
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# tarn_forbid_links(<target>... FORBID <target>...)
function(tarn_forbid_links)
  cmake_parse_arguments(F "" "" "FORBID" ${ARGN})
  foreach(t IN LISTS F_UNPARSED_ARGUMENTS)
    tarn_link_closure(${t} closure)
    foreach(f IN LISTS F_FORBID)
      if(f IN_LIST closure)
        message(FATAL_ERROR "${t} links ${f}, a layer it must not use")
      endif()
    endforeach()
  endforeach()
endfunction()

set(tarn_gui_modules tarn_juce juce_data_structures juce_graphics juce_gui_basics juce_gui_extra)
set(tarn_message_modules tarn_juce_midi juce_events juce_audio_basics juce_audio_devices)

# The log, clock and settings use juce_core at most.
tarn_forbid_links(tarn_base FORBID ${tarn_gui_modules} ${tarn_message_modules})
# The device layer, the driver layer, the MIDI layer, the Weft transport and
# the simulators draw nothing (the MIDI layer runs on the framework's MIDI
# classes); nor do the firmware library, the programming starts, the device
# scan and the downloads.
tarn_forbid_links(tarn_device tarn_platform_driver tarn_platform_midi tarn_sim
  tarn_families tarn_routes tarn_platform_update tarn_platform_net tarn_weft_transport
  tarn_library tarn_starts tarn_scan tarn_downloads
  FORBID ${tarn_gui_modules})
# The firmware library, the starts and the downloads run on juce_core alone,
# without the message loop.
tarn_forbid_links(tarn_library tarn_starts tarn_downloads FORBID ${tarn_message_modules})
# The rows' identities, rules and model: the row widget alone draws.
tarn_forbid_links(tarn_rows FORBID ${tarn_gui_modules} tarn_app)
# The family table is the bottom of the device layer: the rest of device/
# reads it, never the other way.
tarn_forbid_links(tarn_families FORBID tarn_device tarn_base tarn_juce_core)
# The driver layer and the simulated driver need not even the MIDI classes.
tarn_forbid_links(tarn_platform_driver FORBID tarn_juce_core ${tarn_message_modules} ${tarn_gui_modules})

# The same rule for what a file includes (cmake/TarnIncludes.cmake, which
# tests/layers runs on planted files too).
include(${CMAKE_CURRENT_LIST_DIR}/TarnIncludes.cmake)
# Every folder of app/ is in the list above and defines exactly the one
# library of its name.
file(GLOB tarn_app_entries LIST_DIRECTORIES true ${PROJECT_SOURCE_DIR}/app/*)
foreach(entry IN LISTS tarn_app_entries)
  if(NOT IS_DIRECTORY ${entry})
    continue()
  endif()
  get_filename_component(folder ${entry} NAME)
  if(NOT folder IN_LIST tarn_app_folders)
    message(FATAL_ERROR "app/${folder} is not among the application's layers (cmake/TarnLayers.cmake)")
  endif()
  get_property(targets DIRECTORY ${entry} PROPERTY BUILDSYSTEM_TARGETS)
  if(NOT targets STREQUAL "tarn_${folder}")
    message(FATAL_ERROR "app/${folder} defines [${targets}]: it must be the one library tarn_${folder}")
  endif()
endforeach()
# The model and the programming draw nothing, whatever they link.
tarn_forbid_links(tarn_programming tarn_model FORBID ${tarn_gui_modules} tarn_view tarn_ui tarn_platform_desktop)
# Nor does the demo's device set, which windowless tests scan and program:
# of the application it reaches the scan (the transports' factory) and what
# lies below it, as its files' includes do.
tarn_forbid_links(tarn_demo_devices FORBID ${tarn_gui_modules} tarn_app tarn_view tarn_model tarn_programming
  tarn_starts tarn_downloads tarn_ui tarn_platform_desktop)
