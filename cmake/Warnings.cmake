# Our own targets link rmq417_warnings; third-party headers come in as SYSTEM and stay quiet.
add_library(rmq417_warnings INTERFACE)
if(MSVC)
  target_compile_options(rmq417_warnings INTERFACE /W4 /WX /permissive-)
else()
  target_compile_options(rmq417_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Werror
    -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
    -Wconversion -Wsign-conversion -Wnull-dereference -Wdouble-promotion -Wformat=2
    -Wimplicit-fallthrough)
endif()
