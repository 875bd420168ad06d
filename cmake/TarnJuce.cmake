# The JUCE modules are compiled once into one static library that every
# target of the project links, instead of once per executable.
add_library(tarn_juce STATIC)

target_link_libraries(tarn_juce
  PRIVATE
    juce::juce_core
    juce::juce_events
    juce::juce_data_structures
    juce::juce_graphics
    juce::juce_gui_basics
    juce::juce_cryptography
    juce::juce_audio_basics
    juce::juce_audio_devices
  PUBLIC
    juce::juce_recommended_config_flags
    CURL::libcurl
    Threads::Threads)

target_compile_definitions(tarn_juce
  PUBLIC
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=1
    JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STANDALONE_APPLICATION=1
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_JACK=0
    JUCE_ALSA=1
  INTERFACE
    $<TARGET_PROPERTY:tarn_juce,COMPILE_DEFINITIONS>)

target_include_directories(tarn_juce
  INTERFACE
    $<TARGET_PROPERTY:tarn_juce,INCLUDE_DIRECTORIES>)

# The framework's image code in tarn_juce uses the system's PNG and JPEG
# libraries; they must follow tarn_juce on every link line (the framework
# adds them only to its own application targets, before tarn_juce).
if(TARGET juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
  target_link_libraries(tarn_juce INTERFACE juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
endif()

# Framework code is not ours to lint.
set_target_properties(tarn_juce PROPERTIES CXX_CLANG_TIDY "")
