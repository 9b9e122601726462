# rmq417_add_gtest(name SOURCES ... LIBS ... [QT] [USB_SIM] [FIXTURE name])
#   A GoogleTest executable whose cases each become a CTest test. Name test executables *_tests.
#   QT: the cases run with a QApplication on the offscreen platform (tests/support/qt_main.cpp).
#   USB_SIM: the cases run with the libusb stand-in preloaded (sim/usb), so that the system's
#   libftdi1 sees the simulated boards of the case's RMQ417_SIM_DIR.
#   FIXTURE: the cases need the CTest fixture of that name (its set-up and clean-up tests).
#   PROGRAMS: the cases run the built programs as processes.
#   QT and PROGRAMS tests carry the CTest label "programs" (ctest -L programs): the tests of the
#   programs' windows and of the programs themselves.
# Environment for the tests comes from scripts/test.sh: in PRE_TEST discovery CMake 3.25 splits a
# list-valued ENVIRONMENT property apart.

# Paths of built files as a test sees them: cross-built for Windows and run under Wine, the build
# machine's root folder is the drive Z: (a path without a drive would be taken on the drive of
# the test's current folder).
if(WIN32 AND CMAKE_HOST_UNIX)
  set(RMQ417_TEST_DRIVE "Z:")
else()
  set(RMQ417_TEST_DRIVE "")
endif()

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
  cmake_parse_arguments(ARG "QT;USB_SIM;PROGRAMS" "FIXTURE" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} rmq417_warnings GTest::gmock)
  if(ARG_QT)
    target_link_libraries(${name} PRIVATE rmq417_qt_test_main)
    if(WIN32)
      rmq417_import_qt_plugins(${name})
    endif()
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  set(properties TIMEOUT 300)
  if(ARG_USB_SIM)
    add_dependencies(${name} rmq417_usb_sim)
    list(APPEND properties ENVIRONMENT "LD_PRELOAD=${usb_sim_preload}")
  endif()
  if(ARG_FIXTURE)
    list(APPEND properties FIXTURES_REQUIRED ${ARG_FIXTURE})
  endif()
  if(ARG_QT OR ARG_PROGRAMS)
    list(APPEND properties LABELS programs)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES
    PROPERTIES ${properties})
endfunction()
