# The same rule for what a file includes: a header reaches no further than
# the libraries do. Each file of the folders is read at configure time; an
# include that matches a FORBID pattern, and no ALLOW pattern, fails the
# configure step with the file's name. EXCEPT names files (from the source
# root) that the rule does not cover. A quoted include by a relative path
# ("../view/X.h") is read as the path from the source root that it names, so
# it meets the same patterns as its plain spelling.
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
      get_filename_component(fdir ${f} DIRECTORY)
      file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
      foreach(line IN LISTS lines)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*" "\\1" inc "${line}")
        if(line MATCHES "include[ \t]*\"" AND (inc MATCHES "^\\.\\.?/" OR EXISTS ${fdir}/${inc}))
          # The compiler looks beside the including file first.
          get_filename_component(abs ${fdir}/${inc} ABSOLUTE)
          file(RELATIVE_PATH inc ${PROJECT_SOURCE_DIR} ${abs})
        elseif(inc MATCHES "(^|/)\\.\\.?/")
          cmake_path(NORMAL_PATH inc)
        endif()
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

# Every framework module is a window header but the few that draw nothing
# (juce_core, the message loop and the MIDI classes), whatever module a
# later framework adds; so is the window layer's folder.
set(tarn_window_headers "^juce_" "^JuceHeader\\.h$" "^ui/")
# What of those draws nothing: those framework modules, and the pure
# interfaces of the window layer's folder.
set(tarn_windowless_headers "^juce_(core|events|audio_basics|audio_devices)/" "^ui/ModifierKeys\\.h$")

# Lower layers never include the application. The demo's entry point is an
# application; its device set and transports plug into the scan's transport
# factory (they link tarn_scan) and include no more of the application than
# the windowless folders below the model that the scan uses.
tarn_forbid_includes(base device platform weft weft_transport ui FORBID "^app/")
# The family table is the bottom of the device layer: it includes nothing of
# the rest of device/, nor the framework or the log.
tarn_forbid_includes(device/families FORBID "^device/" "^juce_" "^base/" ALLOW "^device/families/")
set(tarn_demo_device_files
  sim/demo/DemoDevices.cpp sim/demo/DemoDevices.h sim/demo/DemoTransports.cpp sim/demo/DemoTransports.h)
tarn_forbid_includes(sim FORBID "^app/" EXCEPT sim/demo/DemoMain.cpp ${tarn_demo_device_files})
tarn_forbid_includes(${tarn_demo_device_files} FORBID "^app/" ${tarn_window_headers} "^platform/desktop/"
  ALLOW "^app/(library|rows|scan)/" ${tarn_windowless_headers})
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
  tarn_forbid_includes(app/${folder} FORBID ${forbid} ALLOW ${tarn_app_info} ${tarn_windowless_headers})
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
