# nlohmann-json (Debian: nlohmann-json3-dev), header-only: the run report's JSON.
# A cross build searches only the target's folders, where Debian has no copy of it; there its
# headers are taken from the build machine's /usr/include into a folder of their own, so that
# no other header of the build machine is seen by the target's compiler.
find_package(nlohmann_json 3.10 QUIET)
if(NOT nlohmann_json_FOUND)
  find_path(RMQ417_NLOHMANN_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT RMQ417_NLOHMANN_JSON_INCLUDE)
    message(FATAL_ERROR "nlohmann/json.hpp not found: install nlohmann-json3-dev (scripts/install-deps.sh)")
  endif()
  set(json_include ${CMAKE_BINARY_DIR}/nlohmann_json/include)
  file(COPY ${RMQ417_NLOHMANN_JSON_INCLUDE}/nlohmann DESTINATION ${json_include})
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${json_include})
endif()
