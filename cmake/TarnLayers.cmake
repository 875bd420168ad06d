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
  tarn_families tarn_programming_routes tarn_platform_update tarn_platform_net tarn_weft_transport
  tarn_library tarn_programming_starts tarn_scan tarn_downloads
  FORBID ${tarn_gui_modules})
# The firmware library, the starts and the downloads run on juce_core alone,
# without the message loop.
tarn_forbid_links(tarn_library tarn_programming_starts tarn_downloads FORBID ${tarn_message_modules})
# The rows' identities, rules and model: the row widget alone draws.
tarn_forbid_links(tarn_rows FORBID ${tarn_gui_modules} tarn_app)
# The driver layer and the simulated driver need not even the MIDI classes.
tarn_forbid_links(tarn_platform_driver FORBID tarn_juce_core ${tarn_message_modules} ${tarn_gui_modules})

# The same rule for what a file includes: a header reaches no further than
# the libraries do. Each file of the folders is read at configure time; an
# include that matches a FORBID pattern, and no ALLOW pattern, fails the
# configure step with the file's name. EXCEPT names files (from the source
# root) that the rule does not cover.
# tarn_forbid_includes(<folder or file>... FORBID <regex>... [ALLOW <regex>...] [EXCEPT <file>...])
function(tarn_forbid_includes)
  cmake_parse_arguments(F "" "" "FORBID;ALLOW;EXCEPT" ${ARGN})
  foreach(dir IN LISTS F_UNPARSED_ARGUMENTS)
    if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${dir})
      file(GLOB_RECURSE files ${PROJECT_SOURCE_DIR}/${dir}/*.h ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
    else()
      set(files ${PROJECT_SOURCE_DIR}/${dir})
    endif()
    foreach(f IN LISTS files)
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${f})
      if(rel IN_LIST F_EXCEPT)
        continue()
      endif()
      file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
      foreach(line IN LISTS lines)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*" "\\1" inc "${line}")
        set(allowed FALSE)
        foreach(a IN LISTS F_ALLOW)
          if(inc MATCHES "${a}")
            set(allowed TRUE)
          endif()
        endforeach()
        if(allowed)
          continue()
        endif()
        foreach(p IN LISTS F_FORBID)
          if(inc MATCHES "${p}")
            message(FATAL_ERROR "${rel} includes ${inc}, a layer it must not use")
          endif()
        endforeach()
      endforeach()
    endforeach()
  endforeach()
endfunction()

set(tarn_window_headers "^juce_(gui_basics|gui_extra|graphics|data_structures)/" "^ui/")
# Pure interfaces of the window layer's folder that draw nothing.
set(tarn_windowless_ui_headers "^ui/ModifierKeys\\.h$")

# Lower layers never include the application (the demo is an application).
tarn_forbid_includes(base device platform weft weft_transport ui FORBID "^app/")
tarn_forbid_includes(sim FORBID "^app/" EXCEPT
  sim/demo/DemoTransports.cpp sim/demo/DemoTransports.h sim/demo/DemoMain.cpp sim/demo/DemoDevices.cpp)
# The application's folders, lowest first: the library; the downloads and
# the rows beside each other; the scan; the programming; the model; the view,
# the only one that draws. A folder includes only its own and lower ones;
# app/AppInfo.h is the generated name and version, for every folder.
set(tarn_app_top "^app/[A-Za-z]+\\.h$")
set(tarn_app_info "^app/AppInfo\\.h$")
tarn_forbid_includes(app/library FORBID ${tarn_app_top} "^app/(downloads|rows|scan|programming|model|view)/"
  ${tarn_window_headers} ALLOW ${tarn_app_info} ${tarn_windowless_ui_headers})
tarn_forbid_includes(app/downloads FORBID ${tarn_app_top} "^app/(rows|scan|programming|model|view)/"
  ${tarn_window_headers} "^platform/desktop/" ALLOW ${tarn_app_info} ${tarn_windowless_ui_headers})
tarn_forbid_includes(app/rows FORBID ${tarn_app_top} "^app/(downloads|scan|programming|model|view)/"
  ${tarn_window_headers} ALLOW ${tarn_app_info} ${tarn_windowless_ui_headers})
tarn_forbid_includes(app/scan FORBID ${tarn_app_top} "^app/(downloads|programming|model|view)/"
  ${tarn_window_headers} ALLOW ${tarn_app_info} ${tarn_windowless_ui_headers})
tarn_forbid_includes(app/programming FORBID ${tarn_app_top} "^app/(model|view)/"
  ${tarn_window_headers} "^platform/desktop/" ALLOW ${tarn_app_info} ${tarn_windowless_ui_headers})
tarn_forbid_includes(app/model FORBID ${tarn_app_top} "^app/view/"
  ${tarn_window_headers} "^platform/desktop/" ALLOW ${tarn_app_info} ${tarn_windowless_ui_headers})
tarn_forbid_includes(app/view FORBID ${tarn_app_top} ALLOW ${tarn_app_info})
# The model and the programming draw nothing, whatever they link.
tarn_forbid_links(tarn_programming tarn_model FORBID ${tarn_gui_modules} tarn_view tarn_ui tarn_platform_desktop)
