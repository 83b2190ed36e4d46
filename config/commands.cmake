# Generates the dispatcher's name table from config/commands.txt.
cmake_policy(SET CMP0057 NEW)
# Usage: cmake -DLIST=<commands.txt> -DOUT=<header> -P commands.cmake
file(STRINGS "${LIST}" lines)
set(entries "")
set(count 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^#" OR line STREQUAL "")
    continue()
  endif()
  if(NOT line MATCHES "^([a-z_]+) (now|task)$")
    message(FATAL_ERROR "bad command line in ${LIST}: '${line}'")
  endif()
  set(name ${CMAKE_MATCH_1})
  set(run ${CMAKE_MATCH_2})
  if(name IN_LIST seen)
    message(FATAL_ERROR "command ${name} is listed twice")
  endif()
  list(APPEND seen ${name})
  string(APPEND entries "    {\"${name}\", Run::${run}},\n")
  math(EXPR count "${count} + 1")
endforeach()
file(WRITE "${OUT}.tmp"
"// Generated from config/commands.txt; do not edit.\n"
"#pragma once\n\n"
"#include <string_view>\n\n"
"enum class Run { now, task };\n\n"
"struct CommandName {\n  std::string_view name;\n  Run run;\n};\n\n"
"inline constexpr CommandName kCommandNames[${count}] = {\n${entries}};\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUT}.tmp" "${OUT}")
file(REMOVE "${OUT}.tmp")
