# rmq417_add_gtest(name SOURCES ... LIBS ... [QT] [USB_SIM])
#   A GoogleTest executable whose cases each become a CTest test. Name test executables *_tests.
#   QT: the cases run with a QApplication on the offscreen platform (tests/support/qt_main.cpp).
#   USB_SIM: the cases run with the libusb stand-in preloaded (sim/usb), so that the system's
#   libftdi1 sees the simulated boards of the case's RMQ417_SIM_DIR.
# Environment for the tests comes from scripts/test.sh: in PRE_TEST discovery CMake 3.25 splits a
# list-valued ENVIRONMENT property apart.

# A sanitizer-built program refuses to start when a preloaded library comes before the ASan
# runtime, so the sanitizer build preloads the runtime first. One variable only: a test's
# environment list cannot carry a second entry through test discovery.
set(usb_sim_preload "$<TARGET_FILE:rmq417_usb_sim>")
if(RMQ417_SANITIZE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(usb_sim_preload "${asan_runtime}:${usb_sim_preload}")
endif()

function(rmq417_add_gtest name)
  cmake_parse_arguments(ARG "QT;USB_SIM" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} rmq417_warnings GTest::gmock)
  if(ARG_QT)
    target_link_libraries(${name} PRIVATE rmq417_qt_test_main)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  set(properties TIMEOUT 300)
  if(ARG_USB_SIM)
    add_dependencies(${name} rmq417_usb_sim)
    list(APPEND properties ENVIRONMENT "LD_PRELOAD=${usb_sim_preload}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES
    PROPERTIES ${properties})
endfunction()
