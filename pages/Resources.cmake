# The resources built into the viewer program: "type|id|file|MIME type".
# Type 23 is RT_HTML; the pages reach the scripts as res://Examora.exe/JS/<id>.
#
# What both pages share (res/page_common.js) is put in front of each page's
# first script, so it is written once and each page still loads its own two.
set(pages_dir ${CMAKE_CURRENT_LIST_DIR}/res)
set(pages_out ${CMAKE_BINARY_DIR}/pages)
file(READ ${pages_dir}/page_common.js pages_common)
foreach(script index_app viewer_app)
  file(READ ${pages_dir}/${script}.js pages_own)
  file(WRITE ${pages_out}/${script}.js.tmp "${pages_common}${pages_own}")
  file(COPY_FILE ${pages_out}/${script}.js.tmp ${pages_out}/${script}.js ONLY_IF_DIFFERENT)
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${pages_dir}/page_common.js ${pages_dir}/index_app.js ${pages_dir}/viewer_app.js)

set(EXAMORA_PAGE_RESOURCES
  "23|20000|${pages_dir}/index.html|text/html"
  "JS|20001|${pages_out}/index_app.js|application/javascript"
  "JS|20002|${pages_dir}/index_events.js|application/javascript"
  "JS|20003|${pages_out}/viewer_app.js|application/javascript"
  "JS|20004|${pages_dir}/viewer_events.js|application/javascript"
  "23|20005|${pages_dir}/viewer.html|text/html")
