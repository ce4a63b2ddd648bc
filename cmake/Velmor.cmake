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
    # One variable per property: discovery splits a list value into separate arguments.
    PROPERTIES
      ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/lsan.supp:print_suppressions=0"
      ENVIRONMENT_MODIFICATION "UBSAN_OPTIONS=set:print_stacktrace=1:halt_on_error=1"
      TIMEOUT 300)
endfunction()

# moc re-runs only when a header it already knows changes, so a Q_OBJECT header that a glob adds
# would stay without its moc file in an incremental build. For every target below dir whose
# source list changed since the last configure, the moc step is made to run again.
function(velmor_refresh_moc dir)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    velmor_refresh_moc(${sub})
  endforeach()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(bindir DIRECTORY ${dir} PROPERTY BINARY_DIR)
  foreach(target IN LISTS targets)
    get_target_property(automoc ${target} AUTOMOC)
    if(NOT automoc)
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    set(known ${bindir}/CMakeFiles/${target}_moc_sources.txt)
    set(old "")
    if(EXISTS ${known})
      file(READ ${known} old)
    endif()
    if(NOT old STREQUAL "${sources}")
      file(WRITE ${known} "${sources}")
      file(REMOVE ${bindir}/${target}_autogen/timestamp)
    endif()
  endforeach()
endfunction()
