# The program folder: the viewer runs from it as from its install folder, with
# everything it expects beside it (config.ini, proclist, html/, viewer/, log/ ...).
# `cmake --install` lays the same folder out as one folder of the prefix
# (EXAMORA_INSTALL_DIR, lib/examora by default) and puts a launcher for each
# program in bin/.
include(GNUInstallDirs)
set(EXAMORA_STAGE_DIR ${CMAKE_BINARY_DIR}/stage)
file(MAKE_DIRECTORY ${EXAMORA_STAGE_DIR} ${EXAMORA_STAGE_DIR}/log)
set(EXAMORA_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/examora CACHE STRING
  "The program folder, relative to the install prefix")
# The group whose members (the examinees' accounts) may write the program
# folder's log, exam_data and offlineResult folders.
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


# The folders the viewer writes while an exam runs: owned by the data group,
# which may write them; new files and folders inside keep the group.
foreach(folder log exam_data offlineResult)
  install(DIRECTORY DESTINATION ${EXAMORA_INSTALL_DIR}/${folder}
    DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_WRITE GROUP_EXECUTE
                          WORLD_READ WORLD_EXECUTE SETGID)
endforeach()
install(CODE "
  set(program_folder \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${EXAMORA_INSTALL_DIR}\")
  execute_process(COMMAND getent group ${EXAMORA_DATA_GROUP} RESULT_VARIABLE no_group OUTPUT_QUIET)
  if(no_group)
    message(STATUS \"No group ${EXAMORA_DATA_GROUP}: the data folders stay writable by their owner only\")
  else()
    foreach(folder log exam_data offlineResult)
      execute_process(COMMAND chgrp ${EXAMORA_DATA_GROUP} \"\${program_folder}/\${folder}\")
      execute_process(COMMAND chmod 2775 \"\${program_folder}/\${folder}\")
    endforeach()
  endif()
")
