# The program folder: the viewer runs from it as from its install folder, with
# everything it expects beside it (config.ini, proclist, html/, viewer/, log/ ...).
# `cmake --install` lays the same folder out as one folder of the prefix
# (EXAMORA_INSTALL_DIR, lib/examora by default) and puts a launcher for each
# program in bin/; the settings and the folders the viewer writes go to /etc,
# /var/lib and /var/log, reached from the program folder through links
# (cmake/InstallSystemFolders.cmake).
include(GNUInstallDirs)
set(EXAMORA_STAGE_DIR ${CMAKE_BINARY_DIR}/stage)
file(MAKE_DIRECTORY ${EXAMORA_STAGE_DIR} ${EXAMORA_STAGE_DIR}/log)
set(EXAMORA_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/examora CACHE STRING
  "The program folder, relative to the install prefix")
# Where the installed settings and the folders the viewer writes lie
# (absolute, below DESTDIR when that is set).
set(EXAMORA_CONFIG_DIR /etc/examora CACHE PATH "Installed settings: config.ini, proclist")
set(EXAMORA_STATE_DIR /var/lib/examora CACHE PATH "Installed exam data: exam_data, offlineResult")
set(EXAMORA_LOG_DIR /var/log/examora CACHE PATH "Installed event log")
# The group whose members (the examinees' accounts) may write the viewer's
# log, exam_data and offlineResult folders.
set(EXAMORA_DATA_GROUP examora CACHE STRING "Group that may write the viewer's data folders")
# From bin/ to the program folder, for the launchers.
file(RELATIVE_PATH EXAMORA_INSTALL_RELATIVE_TO_BIN /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${EXAMORA_INSTALL_DIR})

# Programs and the shared libraries that they load go straight into the stage.
function(examora_stage_target target)
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${EXAMORA_STAGE_DIR}
    LIBRARY_OUTPUT_DIRECTORY ${EXAMORA_STAGE_DIR}
    BUILD_RPATH "$ORIGIN"
    INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${target} RUNTIME DESTINATION ${EXAMORA_INSTALL_DIR} LIBRARY DESTINATION ${EXAMORA_INSTALL_DIR})
endfunction()

# A launcher in bin/ that runs the program in its program folder, which is
# also its current folder (as a shortcut's start folder is on Windows).
function(examora_install_launcher program launcher)
  set(script ${CMAKE_BINARY_DIR}/launchers/${launcher})
  file(WRITE ${script}
    "#!/bin/sh\n"
    "# Runs ${program} in its program folder.\n"
    "folder=\"$(dirname \"$(readlink -f \"$0\")\")/${EXAMORA_INSTALL_RELATIVE_TO_BIN}\"\n"
    "cd \"$folder\" || exit 1\n"
    "exec \"$folder/${program}\" \"$@\"\n")
  install(PROGRAMS ${script} DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# Data files copied into the stage (relative destination inside it).
function(examora_stage_files destination)
  foreach(file ${ARGN})
    get_filename_component(name ${file} NAME)
    configure_file(${file} ${EXAMORA_STAGE_DIR}/${destination}/${name} COPYONLY)
    install(FILES ${file} DESTINATION ${EXAMORA_INSTALL_DIR}/${destination})
  endforeach()
endfunction()


# The settings files (config.ini, proclist): staged as they are, except that
# the staged folder gets its own config.ini (LOCAL_CONFIG: the local
# stand-in's settings); installed into EXAMORA_CONFIG_DIR when none are there
# yet, with links to them in the program folder, beside the links to the
# folders the viewer writes.
function(examora_stage_settings)
  cmake_parse_arguments(arg "" "LOCAL_CONFIG" "FILES" ${ARGN})
  set(installed)
  foreach(file ${arg_FILES})
    get_filename_component(name ${file} NAME)
    get_filename_component(file ${file} ABSOLUTE)
    list(APPEND installed ${file})
    if(name STREQUAL "config.ini")
      set(file ${arg_LOCAL_CONFIG})
    endif()
    configure_file(${file} ${EXAMORA_STAGE_DIR}/${name} COPYONLY)
  endforeach()
  install(CODE "
    set(EXAMORA_INSTALL_DIR \"${EXAMORA_INSTALL_DIR}\")
    set(EXAMORA_CONFIG_DIR \"${EXAMORA_CONFIG_DIR}\")
    set(EXAMORA_STATE_DIR \"${EXAMORA_STATE_DIR}\")
    set(EXAMORA_LOG_DIR \"${EXAMORA_LOG_DIR}\")
    set(EXAMORA_DATA_GROUP \"${EXAMORA_DATA_GROUP}\")
    set(EXAMORA_SETTINGS_FILES \"${installed}\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/InstallSystemFolders.cmake\")
  ")
endfunction()
