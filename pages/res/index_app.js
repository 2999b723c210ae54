// Main page: the application's common helpers.
var examora = (function () {
  function log(category, text) {
    try {
      window.external.eventLog(category, text);
    } catch (e) {
      if (window.console) console.log("[" + category + "] " + text);
    }
  }
  function setStatus(text) {
    var status = document.getElementById("status");
    if (status) status.textContent = text;
  }
  return { log: log, setStatus: setStatus };
})();
