# rmq417_add_usb_sim_gtest(name SOURCES ... LIBS ...)
#   A GoogleTest executable whose cases run with the libusb stand-in preloaded, so that the
#   system's libftdi1 sees the simulated boards of the case's RMQ417_SIM_DIR.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBFTDI REQUIRED IMPORTED_TARGET libftdi1)

# A sanitizer-built program refuses to start when a preloaded library comes before the ASan
# runtime, so the sanitizer build preloads the runtime first. One variable only: a test's
# environment list cannot carry a second entry through test discovery.
set(usb_sim_preload "$<TARGET_FILE:rmq417_usb_sim>")
if(RMQ417_SANITIZE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(usb_sim_preload "${asan_runtime}:${usb_sim_preload}")
endif()

function(rmq417_add_usb_sim_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} rmq417_warnings GTest::gmock GTest::gtest_main)
  add_dependencies(${name} rmq417_usb_sim)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "LD_PRELOAD=${usb_sim_preload}"
               TIMEOUT 300)
endfunction()
