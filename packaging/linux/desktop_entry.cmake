# Writes the menu entry at install time, straight to its place: only then is
# the program's final path known (`cmake --install --prefix` may move it from
# the configured one), and two installs to different prefixes at once must
# not share a file in the build tree.
#
# Included by the install script with TEMPLATE, APP_ID, GAMES_DIR and
# APPLICATIONS_DIR (each relative to the prefix, or absolute) set.
foreach(_dir GAMES_DIR APPLICATIONS_DIR)
  if(IS_ABSOLUTE "${${_dir}}")
    set(_${_dir} "${${_dir}}")
  else()
    set(_${_dir} "${CMAKE_INSTALL_PREFIX}/${${_dir}}")
  endif()
endforeach()

# Exec names the program by its full path: a desktop session's PATH need not
# include the games folder. A path with characters that the entry's command
# line reserves is quoted and escaped as that line's rules want.
set(GAME_PATH "${_GAMES_DIR}/strange-creature")
if(GAME_PATH MATCHES "^[A-Za-z0-9/._+-]+$")
  set(GAME_COMMAND "${GAME_PATH}")
else()
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" _quoted "${GAME_PATH}")
  set(GAME_COMMAND "\"${_quoted}\"")
  # Then the escapes of any string value of the entry, and % for itself.
  string(REPLACE "\\" "\\\\" GAME_COMMAND "${GAME_COMMAND}")
  string(REPLACE "%" "%%" GAME_COMMAND "${GAME_COMMAND}")
endif()

set(_entry "$ENV{DESTDIR}${_APPLICATIONS_DIR}/${APP_ID}.desktop")
message(STATUS "Installing: ${_entry}")
configure_file(${TEMPLATE} ${_entry} @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_entry}")
