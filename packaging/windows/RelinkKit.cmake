# Makes the relink kit of the Windows programs (cmake -P, from the relink-kit target): each
# program's own objects and the project's static libraries, copied from the build folder, and
# relink.sh with the build's own link command of each program, in which the Qt folder is the
# script's argument. With the Qt licence texts and a README, zipped as <KIT>.zip in OUTPUT_DIR.
# -D: BUILD_DIR, OUTPUT_DIR, KIT, VERSION, QT_PREFIX, QT_LICENSES_DIR, QT_SOURCE, README_IN, and
# PROGRAMS: a list of name=binary folder of the target.
set(kit_dir ${OUTPUT_DIR}/${KIT})
file(REMOVE_RECURSE ${kit_dir} ${OUTPUT_DIR}/${KIT}.zip)
file(MAKE_DIRECTORY ${kit_dir}/lib)

# One word of a link command as relink.sh gives it: files of the build tree from the kit's lib/,
# files of the Qt folder from "$qt", the program into "$out".
function(kit_word word target_dir out_var)
  if(word MATCHES "^-Wl,--out-implib,")
    set(${out_var} "" PARENT_SCOPE) # an import library of a program is of no use
    return()
  endif()
  if(word MATCHES "^-" OR NOT word MATCHES "\\.(a|obj|o|res)$")
    set(${out_var} "'${word}'" PARENT_SCOPE)
    return()
  endif()
  get_filename_component(path ${word} ABSOLUTE BASE_DIR ${target_dir})
  file(RELATIVE_PATH from_qt ${QT_PREFIX} ${path})
  file(RELATIVE_PATH from_build ${BUILD_DIR} ${path})
  if(NOT from_qt MATCHES "^\\.\\./")
    set(${out_var} "\"$qt\"/'${from_qt}'" PARENT_SCOPE)
  elseif(NOT from_build MATCHES "^\\.\\./")
    get_filename_component(folder lib/${from_build} DIRECTORY)
    file(COPY ${path} DESTINATION ${kit_dir}/${folder})
    set(${out_var} "'lib/${from_build}'" PARENT_SCOPE)
  else()
    set(${out_var} "'${word}'" PARENT_SCOPE) # the cross compiler's own, e.g. /usr/x86_64-w64-mingw32
  endif()
endfunction()

set(commands "")
foreach(entry ${PROGRAMS})
  string(REPLACE "=" ";" entry ${entry})
  list(GET entry 0 program)
  list(GET entry 1 target_dir)
  file(STRINGS ${target_dir}/CMakeFiles/${program}.dir/link.txt lines REGEX " -o ")
  # The response files (@file) spelled out: the script must not depend on the build folder.
  string(REGEX MATCHALL "@[^ ]+" responses "${lines}")
  foreach(response ${responses})
    string(SUBSTRING ${response} 1 -1 response_file)
    file(READ ${target_dir}/${response_file} words)
    string(STRIP "${words}" words)
    string(REPLACE "${response}" "${words}" lines "${lines}")
  endforeach()
  separate_arguments(words UNIX_COMMAND "${lines}")
  list(POP_FRONT words compiler)
  set(command "\"$cxx\"")
  set(output_next FALSE)
  foreach(word ${words})
    if(output_next)
      set(word_out "\"$out/${program}.exe\"")
      set(output_next FALSE)
    elseif(word STREQUAL "-o")
      set(word_out "-o")
      set(output_next TRUE)
    else()
      kit_word(${word} ${target_dir} word_out)
    endif()
    if(NOT word_out STREQUAL "")
      string(APPEND command " \\\n  ${word_out}")
    endif()
  endforeach()
  get_filename_component(compiler ${compiler} NAME)
  string(APPEND commands "echo \"${program}.exe\"\n${command}\n")
endforeach()

file(WRITE ${kit_dir}/relink.sh "#!/bin/sh
# Links the programs of ${KIT} again against another static Qt 6.4 for MinGW-w64 x86_64: the
# link commands of the build that made the Windows package of rmq417 ${VERSION}, with your Qt folder.
# Usage: ./relink.sh <Qt folder> [output folder, default relinked]   (CXX: the compiler driver,
# default ${compiler})
set -eu
[ $# -ge 1 ] || { echo \"usage: $0 <Qt folder> [output folder]\" >&2; exit 2; }
[ -f \"$1/lib/libQt6Core.a\" ] || { echo \"$1 has no lib/libQt6Core.a: not a static Qt 6 folder\" >&2; exit 2; }
qt=$(cd \"$1\" && pwd)
out=\${2:-relinked}
mkdir -p \"$out\"
out=$(cd \"$out\" && pwd)
cxx=\${CXX:-${compiler}}
cd \"$(dirname \"$0\")\"
${commands}")
file(CHMOD ${kit_dir}/relink.sh PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
     WORLD_READ WORLD_EXECUTE)
file(COPY ${QT_LICENSES_DIR}/ DESTINATION ${kit_dir}/licenses/Qt)
configure_file(${README_IN} ${kit_dir}/README.txt @ONLY)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${OUTPUT_DIR}/${KIT}.zip --format=zip ${KIT}
                WORKING_DIRECTORY ${OUTPUT_DIR} COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE ${kit_dir})
