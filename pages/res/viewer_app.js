// Question viewer page: the application's common helpers.
var examoraViewer = (function () {
  function log(category, text) {
    try {
      window.external.eventLog(category, text);
    } catch (e) {
      if (window.console) console.log("[" + category + "] " + text);
    }
  }
  return { log: log };
})();
