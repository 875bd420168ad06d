# Tests of the Weft control library's component core, top-level object,
# domain handler, TLS client and login object.
tarn_add_test(weft_core_tests
  SOURCES WapiCoreTest.cpp WapiDdpTest.cpp
  LIBS tarn_weft GTest::gtest_main)

tarn_add_test(weft_wapi_tests
  SOURCES WapiObjectTest.cpp
  LIBS tarn_weft OpenSSL::SSL OpenSSL::Crypto GTest::gtest_main)
