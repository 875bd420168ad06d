# cmake -DSOURCE=<source root> -DWORK=<scratch folder> -P IncludeRules.cmake
#
# The include rules of the configure step (cmake/TarnIncludes.cmake) on a
# copy of the sources with one planted file: each forbidden include fails
# them with the planted file's name, and the allowed spellings beside them
# do not, so that a rule which found nothing would show here.
cmake_minimum_required(VERSION 3.25)

set(tree ${WORK}/tree)
file(REMOVE_RECURSE ${WORK})
foreach(d base device platform weft weft_transport ui sim app)
  file(COPY ${SOURCE}/${d} DESTINATION ${tree} FILES_MATCHING PATTERN "*.h" PATTERN "*.cpp")
endforeach()
file(WRITE ${WORK}/rules.cmake "cmake_minimum_required(VERSION 3.25)\ninclude(${SOURCE}/cmake/TarnIncludes.cmake)\n")

set(failures 0)
# check(<planted file> <refused|taken> <include line>...)
function(check planted expect)
  set(text "")
  foreach(line IN LISTS ARGN)
    string(APPEND text "${line}\n")
  endforeach()
  file(WRITE ${tree}/${planted} "${text}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DPROJECT_SOURCE_DIR=${tree} -P ${WORK}/rules.cmake
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  file(REMOVE ${tree}/${planted})
  string(REGEX REPLACE "[ \t\n]+" " " flat "${out}") # cmake wraps its messages
  string(REPLACE ";" " " shown "${ARGN}")
  if(expect STREQUAL "refused")
    set(met FALSE)
    if(NOT rc EQUAL 0 AND flat MATCHES "${planted} includes [^ ]+, a layer it must not use")
      set(met TRUE)
    endif()
  else()
    set(met FALSE)
    if(rc EQUAL 0)
      set(met TRUE)
    endif()
  endif()
  if(met)
    message(STATUS "${expect}: ${planted} with [${shown}]")
  else()
    message(SEND_ERROR "${planted} with [${shown}] was not ${expect}:\n${out}")
    math(EXPR f "${failures} + 1")
    set(failures ${f} PARENT_SCOPE)
  endif()
endfunction()

# The model draws nothing: no window module, whichever it is, and no view
# header, however its path is spelt.
check(app/model/Planted.h refused "#include <juce_gui_basics/juce_gui_basics.h>")
check(app/model/Planted.h refused "#include <juce_opengl/juce_opengl.h>")
check(app/model/Planted.h refused "#include <JuceHeader.h>")
check(app/model/Planted.h refused "#include \"app/view/MainComponent.h\"")
check(app/model/Planted.h refused "#include \"../view/MainComponent.h\"")
check(app/model/Planted.cpp refused "#include \"./../../app/view/MainComponent.h\"")
check(app/model/Planted.h refused "#include \"ui/TarnLookAndFeel.h\"")
check(app/model/Planted.h taken
  "#include <juce_core/juce_core.h>" "#include <juce_events/juce_events.h>" "#include \"AppModel.h\""
  "#include \"../library/FirmwareStore.h\"" "#include \"app/scan/DeviceScan.h\"" "#include <vector>")
# The family table includes nothing of the device layer above it.
check(device/families/Planted.cpp refused "#include \"device/DeviceIdentity.h\"")
check(device/families/Planted.cpp refused "#include \"../DeviceIdentity.h\"")
check(device/families/Planted.cpp refused "#include <juce_core/juce_core.h>")
check(device/families/Planted.cpp taken "#include \"FamilyTable.h\"" "#include \"device/families/DeviceCodes.h\"")

file(REMOVE_RECURSE ${WORK})
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} include rule checks failed")
endif()
