# The program folder: the viewer runs from it as from its install folder, with
# everything it expects beside it (config.ini, proclist, html/, viewer/, log/ ...).
set(EXAMORA_STAGE_DIR ${CMAKE_BINARY_DIR}/stage)
file(MAKE_DIRECTORY ${EXAMORA_STAGE_DIR} ${EXAMORA_STAGE_DIR}/log)

# Programs and the shared libraries that they load go straight into the stage.
function(examora_stage_target target)
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${EXAMORA_STAGE_DIR}
    LIBRARY_OUTPUT_DIRECTORY ${EXAMORA_STAGE_DIR}
    BUILD_RPATH "$ORIGIN"
    INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${target} RUNTIME DESTINATION . LIBRARY DESTINATION .)
endfunction()

# Data files copied into the stage (relative destination inside it).
function(examora_stage_files destination)
  foreach(file ${ARGN})
    get_filename_component(name ${file} NAME)
    configure_file(${file} ${EXAMORA_STAGE_DIR}/${destination}/${name} COPYONLY)
    install(FILES ${file} DESTINATION ${destination})
  endforeach()
endfunction()

install(DIRECTORY DESTINATION log)
