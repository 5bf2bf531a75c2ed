# Writes the menu entry at install time, when the program's final place is
# known (`cmake --install --prefix` may move it from the configured one).
#
#   cmake -DTEMPLATE=... -DOUTPUT=... -DAPP_ID=... -DGAME_PATH=... -P desktop_entry.cmake
#
# Exec names the program by its full path: a desktop session's PATH need not
# include the games folder. A path with characters that the entry's command
# line reserves is quoted and escaped as that line's rules want.
if(GAME_PATH MATCHES "^[A-Za-z0-9/._+-]+$")
  set(GAME_COMMAND "${GAME_PATH}")
else()
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" quoted "${GAME_PATH}")
  set(GAME_COMMAND "\"${quoted}\"")
  # Then the escapes of any string value of the entry, and % for itself.
  string(REPLACE "\\" "\\\\" GAME_COMMAND "${GAME_COMMAND}")
  string(REPLACE "%" "%%" GAME_COMMAND "${GAME_COMMAND}")
endif()
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
