# The resources built into the viewer program: "type|id|file|MIME type".
# Type 23 is RT_HTML; the pages reach the scripts as res://Examora.exe/JS/<id>.
set(EXAMORA_PAGE_RESOURCES
  "23|20000|${CMAKE_CURRENT_LIST_DIR}/res/index.html|text/html"
  "JS|20001|${CMAKE_CURRENT_LIST_DIR}/res/index_app.js|application/javascript"
  "JS|20002|${CMAKE_CURRENT_LIST_DIR}/res/index_events.js|application/javascript"
  "JS|20003|${CMAKE_CURRENT_LIST_DIR}/res/viewer_app.js|application/javascript"
  "JS|20004|${CMAKE_CURRENT_LIST_DIR}/res/viewer_events.js|application/javascript"
  "23|20005|${CMAKE_CURRENT_LIST_DIR}/res/viewer.html|text/html")
