# cmake -DNM=<nm> -DWITHOUT=<program;...> [-DWITHOUT_WINDOWS=<program;...>] -DWITH=<program> -P GuiSymbols.cmake
#
# The programs in WITHOUT must define no symbol of the framework's window
# classes or message loop; those in WITHOUT_WINDOWS (which run on the message
# loop) none of its window classes; WITH, a program that draws, must define
# some, so that the pattern is known to find them.
set(window_classes "Component|Graphics|Font|Image|Desktop|LookAndFeel")
set(pattern " [TtWV] juce::(${window_classes}|MessageManager)::")

function(count_gui_symbols program out)
  execute_process(COMMAND ${NM} -C ${program} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${program}")
  endif()
  string(REGEX MATCHALL "${pattern}[^\n]*" found "${symbols}")
  list(LENGTH found n)
  set(${out} ${n} PARENT_SCOPE)
  set(${out}_first "" PARENT_SCOPE)
  if(n GREATER 0)
    list(GET found 0 first)
    set(${out}_first "${first}" PARENT_SCOPE)
  endif()
endfunction()

count_gui_symbols(${WITH} drawn)
if(drawn EQUAL 0)
  message(FATAL_ERROR "${WITH} shows no window symbol: the pattern finds nothing")
endif()
# Every program of the list carries no symbol that the pattern finds.
function(require_none programs)
  foreach(p IN LISTS programs)
    count_gui_symbols(${p} n)
    if(n GREATER 0)
      message(FATAL_ERROR "${p} carries ${n} window symbols, e.g.${n_first}")
    endif()
    message(STATUS "${p}: no window symbol")
  endforeach()
endfunction()
require_none("${WITHOUT}")

set(pattern " [TtWV] juce::(${window_classes})::")
require_none("${WITHOUT_WINDOWS}")
