# Our own targets link rmq417_warnings; third-party headers come in as SYSTEM and stay quiet.
# Warnings are errors in our scripts and CI; a plain configure only reports them, so that a
# compiler newer or older than ours does not stop a user's build.
option(RMQ417_WERROR "Treat warnings as errors" OFF)
add_library(rmq417_warnings INTERFACE)
if(MSVC)
  target_compile_options(rmq417_warnings INTERFACE /W4 /permissive- $<$<BOOL:${RMQ417_WERROR}>:/WX>)
else()
  target_compile_options(rmq417_warnings INTERFACE
    -Wall -Wextra -Wpedantic $<$<BOOL:${RMQ417_WERROR}>:-Werror>
    -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
    -Wconversion -Wsign-conversion -Wdouble-promotion -Wformat=2
    -Wimplicit-fallthrough)
endif()

# GCC 12 reports false array-bounds, stringop-overflow and restrict errors inside libstdc++'s
# inlined vector and string insertions at -O2 and -O3 (GCC bugs 105705, 107852, 105329); they
# are fixed in GCC 13. Its optimiser also calls the engaged flag of a std::optional member of a
# constant table "maybe uninitialized" when the table is destroyed; that check only runs when
# optimising, so unoptimised builds keep it.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(rmq417_warnings INTERFACE
    -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread -Wno-restrict
    $<$<NOT:$<CONFIG:Debug>>:-Wno-maybe-uninitialized>)
endif()
