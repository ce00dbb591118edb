# Writes OUT, a C++ source holding the built-in player scripts of DIR as string constants.
# Run as: cmake -DDIR=<folder> -DOUT=<file.cpp> -P embed.cmake
set(_pairs
  player_module playerModuleText
  camera_module cameraModuleText
  control_module controlModuleText
  player_scripts_loader playerScriptsLoaderText)
set(_text "// Generated at build time from engine/lua/player_scripts; edit the .vuvu files.\n")
string(APPEND _text "#include \"lua/player_scripts.h\"\n\nnamespace vorn::lua {\n\n")
list(LENGTH _pairs _n)
math(EXPR _last "${_n} - 1")
foreach(_i RANGE 0 ${_last} 2)
  math(EXPR _j "${_i} + 1")
  list(GET _pairs ${_i} _file)
  list(GET _pairs ${_j} _symbol)
  file(READ "${DIR}/${_file}.vuvu" _source)
  string(FIND "${_source}" ")vuvu\"" _clash)
  if(NOT _clash EQUAL -1)
    message(FATAL_ERROR "${_file}.vuvu contains the raw-string end marker )vuvu\"")
  endif()
  string(APPEND _text "const char* const ${_symbol} = R\"vuvu(${_source})vuvu\";\n\n")
endforeach()
string(APPEND _text "}  // namespace vorn::lua\n")
# Rewritten only on change, so an unchanged script does not rebuild the library.
if(EXISTS "${OUT}")
  file(READ "${OUT}" _old)
endif()
if(NOT "${_old}" STREQUAL "${_text}")
  file(WRITE "${OUT}" "${_text}")
endif()
