# rmq417_add_gtest(name SOURCES ... LIBS ... [QT])
#   A GoogleTest executable whose cases each become a CTest test.
#   QT: the cases run with a QApplication on the offscreen platform (tests/support/qt_main.cpp).
# Environment for the tests comes from scripts/test.sh: in PRE_TEST discovery CMake 3.25 splits a
# list-valued ENVIRONMENT property apart.
function(rmq417_add_gtest name)
  cmake_parse_arguments(ARG "QT" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} rmq417_warnings GTest::gmock)
  if(ARG_QT)
    target_link_libraries(${name} PRIVATE rmq417_qt_test_main)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES
    PROPERTIES TIMEOUT 300)
endfunction()
