# The JUCE modules are compiled once into static libraries in layers, so a
# target links only the modules it uses, and none below the window layer
# carries the GUI:
#   tarn_juce_core    juce_core                                  (base/, device/, sim/)
#   tarn_juce_midi    juce_events, juce_audio_basics, juce_audio_devices
#                                                                 (platform/midi: the MIDI classes)
#   tarn_juce         juce_data_structures, juce_graphics, juce_gui_basics,
#                     juce_cryptography, and the two below        (ui/, app/, the demo)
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
target_link_libraries(tarn_juce_settings INTERFACE
  juce::juce_recommended_config_flags
  CURL::libcurl
  Threads::Threads)

set(tarn_juce_module_names
  juce_core juce_events juce_data_structures juce_graphics juce_gui_basics
  juce_cryptography juce_audio_basics juce_audio_devices)

# tarn_juce_layer(<target> MODULES <module>... [ON <lower layer>])
function(tarn_juce_layer target)
  cmake_parse_arguments(L "" "ON" "MODULES" ${ARGN})
  add_library(${target} STATIC)
  target_link_libraries(${target} PUBLIC tarn_juce_settings)
  if(L_ON)
    target_link_libraries(${target} PUBLIC ${L_ON})
  endif()
  foreach(m IN LISTS L_MODULES)
    get_target_property(sources juce::${m} INTERFACE_SOURCES)
    get_target_property(includes juce::${m} INTERFACE_INCLUDE_DIRECTORIES)
    get_target_property(definitions juce::${m} INTERFACE_COMPILE_DEFINITIONS)
    get_target_property(libs juce::${m} INTERFACE_LINK_LIBRARIES)
    # The sanitizer tree runs the debug checks: the modules are built as
    # for a debug build there, whatever the build type.
    if(TARN_SANITIZE)
      string(REPLACE ",NDEBUG=1;_NDEBUG=1>" ",DEBUG=1;_DEBUG=1>" definitions "${definitions}")
    endif()
    target_sources(${target} PRIVATE "${sources}")
    target_include_directories(${target} PUBLIC "${includes}")
    target_compile_definitions(${target} PUBLIC "${definitions}")
    foreach(lib IN LISTS libs)
      string(REGEX REPLACE "^juce::" "" bare "${lib}")
      if(NOT bare IN_LIST tarn_juce_module_names)
        target_link_libraries(${target} PUBLIC ${lib})
      endif()
    endforeach()
  endforeach()
  # Framework code is not ours to lint.
  set_target_properties(${target} PROPERTIES CXX_CLANG_TIDY "")
endfunction()

tarn_juce_layer(tarn_juce_core MODULES juce_core)
tarn_juce_layer(tarn_juce_midi MODULES juce_events juce_audio_basics juce_audio_devices
  ON tarn_juce_core)
tarn_juce_layer(tarn_juce MODULES juce_data_structures juce_graphics juce_gui_basics juce_cryptography
  ON tarn_juce_midi)

# The framework's image code in tarn_juce uses the system's PNG and JPEG
# libraries; they must follow tarn_juce on every link line (the framework
# adds them only to its own application targets, before tarn_juce).
if(TARGET juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
  target_link_libraries(tarn_juce INTERFACE juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
endif()
