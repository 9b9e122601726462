# rmq417_windows_program(target ICON <file.ico> DESCRIPTION <text>)
#   A Qt program built for Windows: the GUI subsystem, and in its resources its icon, its version
#   information (file version, product name, the description) and the manifest of
#   packaging/windows. Does nothing when the target system is not Windows.
# rmq417_import_qt_plugins(target)
#   The Qt plugins that a static Qt does not bring into an executable by itself.

function(rmq417_import_qt_plugins target)
  # The offscreen platform beside the default Windows one: runs without a screen
  # (QT_QPA_PLATFORM=offscreen) and the tests. No image format plugins: nothing reads images.
  qt_import_plugins(${target} INCLUDE Qt6::QOffscreenIntegrationPlugin EXCLUDE_BY_TYPE imageformats)
endfunction()

function(rmq417_windows_program target)
  cmake_parse_arguments(ARG "" "ICON;DESCRIPTION" "" ${ARGN})
  if(NOT WIN32)
    return()
  endif()
  set(program ${target})
  set(icon ${ARG_ICON})
  set(description ${ARG_DESCRIPTION})
  set(manifest ${PROJECT_SOURCE_DIR}/packaging/windows/program.manifest)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.rc.in ${rc} @ONLY)
  # The resource compiler's own dependency scan does not see the files that the script names.
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${icon};${manifest}")
  target_sources(${target} PRIVATE ${rc})
  set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
  rmq417_import_qt_plugins(${target})
endfunction()
