# Our own targets link rmq417_warnings; third-party headers come in as SYSTEM and stay quiet.
add_library(rmq417_warnings INTERFACE)
if(MSVC)
  target_compile_options(rmq417_warnings INTERFACE /W4 /WX /permissive-)
else()
  target_compile_options(rmq417_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Werror
    -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
    -Wconversion -Wsign-conversion -Wdouble-promotion -Wformat=2
    -Wimplicit-fallthrough)
endif()

# GCC 12 reports false array-bounds and stringop-overflow errors inside libstdc++'s inlined
# vector insertions at -O2 (GCC bugs 105705, 107852); they are fixed in GCC 13.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(rmq417_warnings INTERFACE -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
endif()
