# Tests of the Weft library's DNS-SD seam, browsing and routing devices.
tarn_add_test(weft_browse_tests
  SOURCES TxtRecordTest.cpp BrowseTreeTest.cpp AdhocBrowseTest.cpp RoutingDeviceTest.cpp BrowseOnWapiTest.cpp
  LIBS tarn_weft tarn_sim_dnssd GTest::gtest_main)

# Against a real Avahi daemon in a network namespace of the test's own:
# scripts/weft-netns makes it and runs the program inside. Serial: the
# daemon's files are global names.
add_executable(weft_avahi_tests AvahiNetnsTest.cpp)
target_link_libraries(weft_avahi_tests PRIVATE tarn_weft tarn_test_common GTest::gtest_main)
add_test(NAME weft_avahi_netns
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/weft-netns --avahi -- $<TARGET_FILE:weft_avahi_tests>)
set_tests_properties(weft_avahi_netns PROPERTIES RUN_SERIAL TRUE RESOURCE_LOCK avahi_netns TIMEOUT 180)

if(TARN_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_executable(weft_fuzz_txt FuzzTxtRecord.cpp)
  target_compile_options(weft_fuzz_txt PRIVATE -fsanitize=fuzzer)
  target_link_options(weft_fuzz_txt PRIVATE -fsanitize=fuzzer)
  target_link_libraries(weft_fuzz_txt PRIVATE tarn_weft)
endif()
