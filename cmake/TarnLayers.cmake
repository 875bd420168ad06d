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

# Lower layers never include the application. The demo's entry point is an
# application; its device set and transports plug into the scan's transport
# factory (they link tarn_scan) and include no more of the application than
# the windowless folders below the model that the scan uses.
tarn_forbid_includes(base device platform weft weft_transport ui FORBID "^app/")
set(tarn_demo_device_files
  sim/demo/DemoDevices.cpp sim/demo/DemoDevices.h sim/demo/DemoTransports.cpp sim/demo/DemoTransports.h)
tarn_forbid_includes(sim FORBID "^app/" EXCEPT sim/demo/DemoMain.cpp ${tarn_demo_device_files})
tarn_forbid_includes(${tarn_demo_device_files} FORBID "^app/" ${tarn_window_headers} "^platform/desktop/"
  ALLOW "^app/(library|rows|scan)/")
# The application's folders, lowest first: the library; the downloads, the
# rows and the routes beside each other; the scan, the starts and the
# programming beside each other; the model; the view, the only one that
# draws. Each folder is one library of its own name (tarn_<folder>), so a
# file's folder tells its layer, and includes only its own folder and those
# it USES; app/AppInfo.h is the generated name and version, for every
# folder. Below the view no window header is included.
set(tarn_app_folders library downloads rows routes scan starts programming model view)
set(tarn_app_top "^app/[A-Za-z]+\\.h$")
set(tarn_app_info "^app/AppInfo\\.h$")
# tarn_app_includes(<folder> [USES <folder>...] [FORBID <regex>...])
function(tarn_app_includes folder)
  cmake_parse_arguments(F "" "" "USES;FORBID" ${ARGN})
  set(others ${tarn_app_folders})
  list(REMOVE_ITEM others ${folder} ${F_USES})
  set(forbid ${tarn_app_top} ${F_FORBID})
  if(others)
    list(JOIN others "|" names)
    list(APPEND forbid "^app/(${names})/")
  endif()
  tarn_forbid_includes(app/${folder} FORBID ${forbid} ALLOW ${tarn_app_info} ${tarn_windowless_ui_headers})
endfunction()
tarn_app_includes(library FORBID ${tarn_window_headers})
tarn_app_includes(downloads USES library FORBID ${tarn_window_headers} "^platform/desktop/")
tarn_app_includes(rows USES library FORBID ${tarn_window_headers})
tarn_app_includes(routes USES library FORBID ${tarn_window_headers} "^platform/desktop/")
tarn_app_includes(scan USES library rows FORBID ${tarn_window_headers})
tarn_app_includes(starts USES library routes FORBID ${tarn_window_headers} "^platform/desktop/")
tarn_app_includes(programming USES library rows routes FORBID ${tarn_window_headers} "^platform/desktop/")
tarn_app_includes(model USES library downloads rows routes scan starts programming
  FORBID ${tarn_window_headers} "^platform/desktop/")
tarn_app_includes(view USES library downloads rows routes scan starts programming model)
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
