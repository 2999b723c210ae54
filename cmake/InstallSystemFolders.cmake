# Run by `cmake --install` (install(SCRIPT)): the settings and the folders the
# viewer writes go where Debian keeps them, and the program folder reaches
# them through links, so the viewer still finds everything beside its own
# file:
#   <program folder>/config.ini, proclist -> EXAMORA_CONFIG_DIR (/etc/examora)
#   <program folder>/exam_data, offlineResult -> EXAMORA_STATE_DIR (/var/lib/examora)
#   <program folder>/log -> EXAMORA_LOG_DIR (/var/log/examora)
# The links are relative, so they hold in whatever root the tree ends up in
# (the machine itself, a package's tree, an image built under DESTDIR).
#
# Settings already there are kept: a new install or an upgrade never replaces
# the settings an administrator made. The data folders belong to the data
# group (EXAMORA_DATA_GROUP), 2770: the examinees' accounts, members of that
# group, write there, other accounts have no access. The group is looked up
# in the root installed into (DESTDIR's etc/group when DESTDIR is set) and,
# when missing, created there if this install may; otherwise the install says
# what the administrator must do.
#
# Set by the install rule: EXAMORA_INSTALL_DIR, EXAMORA_CONFIG_DIR,
# EXAMORA_STATE_DIR, EXAMORA_LOG_DIR, EXAMORA_DATA_GROUP, EXAMORA_SETTINGS_FILES.

set(root "$ENV{DESTDIR}")
if(IS_ABSOLUTE "${EXAMORA_INSTALL_DIR}")
  set(program "${EXAMORA_INSTALL_DIR}")
else()
  set(program "${CMAKE_INSTALL_PREFIX}/${EXAMORA_INSTALL_DIR}")
endif()
file(MAKE_DIRECTORY "${root}${program}")

# A link in the program folder to the target. Something else already standing
# there (a folder of an install of the earlier layout, with exam data in it)
# is left alone and told.
function(examora_link name target)
  set(link "${root}${program}/${name}")
  file(RELATIVE_PATH relative "${program}" "${target}")
  if(IS_SYMLINK "${link}")
    file(REMOVE "${link}")
  elseif(EXISTS "${link}")
    message(WARNING "${program}/${name} is no link but a file or folder of an earlier install: left as it is, "
      "and the viewer goes on using it. Move what it holds to ${target}, remove it and install again.")
    return()
  endif()
  message(STATUS "Installing: ${link} -> ${relative}")
  file(CREATE_LINK "${relative}" "${link}" SYMBOLIC)
endfunction()

# The settings.
file(MAKE_DIRECTORY "${root}${EXAMORA_CONFIG_DIR}")
foreach(source ${EXAMORA_SETTINGS_FILES})
  get_filename_component(name "${source}" NAME)
  if(EXISTS "${root}${EXAMORA_CONFIG_DIR}/${name}")
    message(STATUS "Kept: ${root}${EXAMORA_CONFIG_DIR}/${name} (the settings already there)")
  else()
    # file(INSTALL) puts DESTDIR in front itself.
    file(INSTALL "${source}" DESTINATION "${EXAMORA_CONFIG_DIR}"
      PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
  examora_link(${name} "${EXAMORA_CONFIG_DIR}/${name}")
endforeach()

# The folders the viewer writes.
set(data_folders "${EXAMORA_STATE_DIR}/exam_data" "${EXAMORA_STATE_DIR}/offlineResult" "${EXAMORA_LOG_DIR}")
foreach(folder ${data_folders})
  file(MAKE_DIRECTORY "${root}${folder}")
endforeach()
examora_link(exam_data "${EXAMORA_STATE_DIR}/exam_data")
examora_link(offlineResult "${EXAMORA_STATE_DIR}/offlineResult")
examora_link(log "${EXAMORA_LOG_DIR}")

# The data group's id in the root installed into; empty when it has none.
function(examora_group_id out)
  set(id "")
  set(line "")
  if(root)
    if(EXISTS "${root}/etc/group")
      file(STRINGS "${root}/etc/group" lines REGEX "^${EXAMORA_DATA_GROUP}:")
      if(lines)
        list(GET lines 0 line)
      endif()
    endif()
  else()
    execute_process(COMMAND getent group "${EXAMORA_DATA_GROUP}"
      OUTPUT_VARIABLE line RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  # name:password:id:members
  if(line MATCHES "^[^:]*:[^:]*:([0-9]+)")
    set(id "${CMAKE_MATCH_1}")
  endif()
  set(${out} "${id}" PARENT_SCOPE)
endfunction()

string(REPLACE ";" " " folder_list "${data_folders}")
if(root)
  set(where "${root}/etc/group")
  set(groupadd groupadd --prefix "${root}" --system "${EXAMORA_DATA_GROUP}")
else()
  set(where "this machine")
  set(groupadd groupadd --system "${EXAMORA_DATA_GROUP}")
endif()
examora_group_id(gid)
set(why "")
if(gid STREQUAL "")
  # A tree without its own group file (a package's) gets the group where it
  # is installed, from the package's own scripts.
  if(root AND NOT EXISTS "${root}/etc/group")
    set(why "there is no such group, and ${root} has no etc/group to add it to")
  else()
    execute_process(COMMAND ${groupadd} RESULT_VARIABLE failed ERROR_VARIABLE error OUTPUT_QUIET)
    if(failed)
      string(STRIP "${error}" error)
      set(why "there is no such group, and it could not be created: ${error}")
    else()
      examora_group_id(gid)
      message(STATUS "Created the group ${EXAMORA_DATA_GROUP} (${where})")
    endif()
  endif()
endif()

foreach(folder ${data_folders})
  if(NOT gid STREQUAL "")
    execute_process(COMMAND chgrp "${gid}" "${root}${folder}" RESULT_VARIABLE failed ERROR_VARIABLE error)
    if(failed)
      string(STRIP "${error}" error)
      set(why "the folders could not be given to it: ${error}")
      set(gid "")
    endif()
  endif()
  execute_process(COMMAND chmod 2770 "${root}${folder}")
endforeach()
if(gid STREQUAL "")
  message(WARNING "The viewer's folders are not given to the group ${EXAMORA_DATA_GROUP} (${where}): ${why}. "
    "${folder_list} are writable by their owner only, so a viewer run by an examinee's account cannot write its log, "
    "the exam data or the answers. As root on the machine the viewer runs on: groupadd --system "
    "${EXAMORA_DATA_GROUP}; chgrp ${EXAMORA_DATA_GROUP} ${folder_list}; then add each examinee's account "
    "to the group (adduser ACCOUNT ${EXAMORA_DATA_GROUP}).")
else()
  message(STATUS "The viewer's folders ${folder_list} belong to the group ${EXAMORA_DATA_GROUP} (${gid}), "
    "mode 2770: add each examinee's account to it (adduser ACCOUNT ${EXAMORA_DATA_GROUP})")
endif()
