# The JUCE modules are compiled once into static libraries in layers, so a
# target links only the modules it uses, and none below the window layer
# carries the GUI:
#   tarn_juce_core    juce_core                                  (base/, device/, sim/)
#   tarn_juce_midi    juce_events, juce_audio_basics, juce_audio_devices
#                                                                 (platform/midi: the MIDI classes)
#   tarn_juce         juce_data_structures, juce_graphics, juce_gui_basics,
#                     and the two below                           (ui/, app/, the demo)
#
# The framework's module targets are interface libraries that add their
# sources, and their dependencies' sources, to whatever links them; linking
# two of them from two libraries would compile juce_core twice. So each
# layer takes only its own modules' sources, definitions and system
# libraries, and gets the lower modules by linking the lower layer.

# Settings every layer is compiled with, and every user of it: a module
# compiled with one value and used with another is an ODR violation.
add_library(tarn_juce_settings INTERFACE)
target_compile_definitions(tarn_juce_settings INTERFACE
  JUCE_WEB_BROWSER=0
  JUCE_USE_CURL=1
  JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_REPORT_APP_USAGE=0
  JUCE_STANDALONE_APPLICATION=1
  JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
  JUCE_MODAL_LOOPS_PERMITTED=1
  JUCE_JACK=0
  JUCE_ALSA=1)
if(TARN_DEBUG_CHECKS)
  # A failed framework assertion ends the program as a failed assert does,
  # rather than printing a line no test reads.
  target_compile_definitions(tarn_juce_settings INTERFACE
    "JUCE_LOG_CURRENT_ASSERTION=(juce::logAssertion(__FILE__, __LINE__), __builtin_trap())")
endif()
target_link_libraries(tarn_juce_settings INTERFACE
  juce::juce_recommended_config_flags
  CURL::libcurl
  Threads::Threads)

set(tarn_juce_module_names
  juce_core juce_events juce_data_structures juce_graphics juce_gui_basics
  juce_audio_basics juce_audio_devices)

# The framework takes most of a cold build's time, and every tree compiles
# it the same way (before any sanitizer option is set). A tree may link the
# layers that another tree compiled instead: TARN_FRAMEWORK_FROM names that
# tree. Its layers are used only when they were compiled exactly as this tree
# would compile them (the signature below); otherwise this tree compiles its
# own and says why.
set(TARN_FRAMEWORK_FROM "" CACHE PATH
  "A build tree whose framework libraries this tree links instead of compiling them")
string(TOUPPER "${CMAKE_BUILD_TYPE}" tarn_config)
get_directory_property(tarn_dir_options COMPILE_OPTIONS)
get_directory_property(tarn_dir_definitions COMPILE_DEFINITIONS)
# Both compilers here share one C++ ABI and standard library, so a clang
# tree may link the layers of a gcc tree; the flags must be the same. (gcc
# leaves its front-end variant unset: it is the GNU one that clang names.)
set(tarn_frontend "${CMAKE_CXX_COMPILER_FRONTEND_VARIANT}")
if(NOT tarn_frontend AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(tarn_frontend GNU)
endif()
set(tarn_framework_signature
  "JUCE ${JUCE_VERSION}"
  "C++${CMAKE_CXX_STANDARD} ${tarn_frontend} ${CMAKE_CXX_LIBRARY_ARCHITECTURE}"
  "build type ${CMAKE_BUILD_TYPE}: ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${tarn_config}}"
  "C: ${CMAKE_C_FLAGS} ${CMAKE_C_FLAGS_${tarn_config}}"
  "directory options: ${tarn_dir_options}; definitions: ${tarn_dir_definitions}"
  "position independent: ${CMAKE_POSITION_INDEPENDENT_CODE}"
  # The checking trees compile the framework with its debug checks.
  "debug checks: ${TARN_DEBUG_CHECKS}")
string(JOIN "\n" tarn_framework_signature ${tarn_framework_signature})
# Runs of spaces do not change a compile: they are one space in the
# comparison, on both sides.
function(tarn_plain_signature out text)
  string(REGEX REPLACE "[ ]+" " " text "${text}")
  string(REGEX REPLACE " \n" "\n" text "${text}")
  string(REGEX REPLACE ": \n" ":\n" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
tarn_plain_signature(tarn_framework_signature "${tarn_framework_signature}\n")
file(WRITE ${CMAKE_BINARY_DIR}/tarn_framework_signature.txt "${tarn_framework_signature}")

set(tarn_framework_import "")
if(TARN_FRAMEWORK_FROM)
  set(theirs "")
  if(EXISTS ${TARN_FRAMEWORK_FROM}/tarn_framework_signature.txt)
    file(READ ${TARN_FRAMEWORK_FROM}/tarn_framework_signature.txt theirs)
    tarn_plain_signature(theirs "${theirs}")
  endif()
  if(theirs STREQUAL "${tarn_framework_signature}")
    set(tarn_framework_import ${TARN_FRAMEWORK_FROM})
    message(STATUS "Framework: linking the layers of ${TARN_FRAMEWORK_FROM}")
  else()
    message(STATUS "Framework: ${TARN_FRAMEWORK_FROM} compiled it otherwise (or not at all); compiling it here")
  endif()
endif()

# tarn_juce_layer(<target> MODULES <module>... [ON <lower layer>])
function(tarn_juce_layer target)
  cmake_parse_arguments(L "" "ON" "MODULES" ${ARGN})
  if(tarn_framework_import)
    # The other tree's library, with the same usage requirements. It must
    # be built before this tree links (scripts/test builds it first).
    add_library(${target} STATIC IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES
      IMPORTED_LOCATION ${tarn_framework_import}/lib${target}.a)
    set(scope INTERFACE)
  else()
    add_library(${target} STATIC)
    set(scope PUBLIC)
  endif()
  target_link_libraries(${target} ${scope} tarn_juce_settings)
  if(L_ON)
    target_link_libraries(${target} ${scope} ${L_ON})
  endif()
  foreach(m IN LISTS L_MODULES)
    get_target_property(sources juce::${m} INTERFACE_SOURCES)
    get_target_property(includes juce::${m} INTERFACE_INCLUDE_DIRECTORIES)
    get_target_property(definitions juce::${m} INTERFACE_COMPILE_DEFINITIONS)
    get_target_property(libs juce::${m} INTERFACE_LINK_LIBRARIES)
    # With the debug checks the modules are built as for a debug build,
    # whatever the build type.
    if(TARN_DEBUG_CHECKS)
      string(REPLACE ",NDEBUG=1;_NDEBUG=1>" ",DEBUG=1;_DEBUG=1>" definitions "${definitions}")
    endif()
    if(NOT tarn_framework_import)
      target_sources(${target} PRIVATE "${sources}")
    endif()
    target_include_directories(${target} ${scope} "${includes}")
    target_compile_definitions(${target} ${scope} "${definitions}")
    foreach(lib IN LISTS libs)
      string(REGEX REPLACE "^juce::" "" bare "${lib}")
      if(NOT bare IN_LIST tarn_juce_module_names)
        target_link_libraries(${target} ${scope} ${lib})
      endif()
    endforeach()
  endforeach()
  if(NOT tarn_framework_import)
    # Framework code is not ours to lint.
    set_target_properties(${target} PROPERTIES CXX_CLANG_TIDY "")
  endif()
endfunction()

tarn_juce_layer(tarn_juce_core MODULES juce_core)
tarn_juce_layer(tarn_juce_midi MODULES juce_events juce_audio_basics juce_audio_devices
  ON tarn_juce_core)
tarn_juce_layer(tarn_juce MODULES juce_data_structures juce_graphics juce_gui_basics
  ON tarn_juce_midi)

# The framework's image code in tarn_juce uses the system's PNG and JPEG
# libraries; they must follow tarn_juce on every link line (the framework
# adds them only to its own application targets, before tarn_juce).
if(TARGET juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
  target_link_libraries(tarn_juce INTERFACE juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
endif()
