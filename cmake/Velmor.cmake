# Shared build helpers.

# velmor_add_test(NAME <target> SOURCES ... [LIBS ...] [QT])
# QT: the test main creates a QApplication on the offscreen platform.
function(velmor_add_test)
  cmake_parse_arguments(T "QT" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  if(T_QT)
    target_link_libraries(${T_NAME} PRIVATE velmor_test_main_qt)
  else()
    target_link_libraries(${T_NAME} PRIVATE velmor_test_main)
  endif()
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest)
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT
      "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/lsan.supp:print_suppressions=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1;VELMOR_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data"
      TIMEOUT 300)
endfunction()
