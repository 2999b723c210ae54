// What both pages share; the first script of each page begins with it (the
// build puts it in front of index_app.js and viewer_app.js).
"use strict";

// The host object, with each call guarded: a method that fails or that this
// build lacks is logged to the console and answers `fallback`.
function hostCall(method, args, fallback) {
  try {
    const result = window.external[method](...args);
    return result === undefined ? fallback : result;
  } catch (error) {
    console.log("host " + method + ": " + error);
    return fallback;
  }
}

// A path of the host ('\\' or '/') as a file: address.
function fileUrl(path) {
  let p = String(path).replace(/\\/g, "/");
  if (!p.startsWith("/")) p = "/" + p;
  return "file://" + p.split("/").map(encodeURIComponent).join("/");
}

const RECONNECT_MS = 10000;
const SEP = "\\";

// The parts of a page's application object that both pages have. Each page
// adds config (from getConfig) and offline().
const PageBase = {
  programPath: "",
  texts: {},
  reconnectTimer: 0,
  noticeTimer: 0,

  log(category, text) {
    hostCall("eventLog", [category, text]);
  },
  // A path below the program folder.
  path(...parts) {
    return [this.programPath, ...parts].join(SEP);
  },
  // A UTF-8 JSON file through loadFile, or null.
  readJson(path) {
    try {
      return JSON.parse(hostCall("loadFile", [path], "") || "null");
    } catch (error) {
      this.log("App Error", path + ": " + error);
      return null;
    }
  },
  // The program folder, the page's base address (its folder beside the
  // program) and its style sheets; the page shows once they are loaded.
  setBase(folder, sheets) {
    this.programPath = hostCall("getProgramPath", [], "");
    const base = document.createElement("base");
    base.href = fileUrl(this.programPath) + "/" + folder + "/";
    document.head.prepend(base);
    let pending = sheets.length;
    const reveal = () => (document.body.style.visibility = "visible");
    for (const href of sheets) {
      const sheet = document.createElement("link");
      sheet.rel = "stylesheet";
      sheet.href = href;
      sheet.onload = sheet.onerror = () => {
        pending -= 1;
        if (pending <= 0) reveal();
      };
      document.head.appendChild(sheet);
    }
    setTimeout(reveal, 2000);
  },
  readConfig() {
    try {
      Object.assign(this.config, JSON.parse(hostCall("getConfig", [], "") || "{}"));
    } catch (error) {
      this.log("App Error", "config: " + error);
    }
  },
  // The first of the language files that reads, put into every element with data-text.
  applyTexts(folder, codes) {
    for (const code of codes) {
      const table = this.readJson(this.path(folder, "lang", "message_" + code + ".json"));
      if (table) {
        this.texts = table;
        document.documentElement.lang = String(code).slice(0, 2);
        break;
      }
    }
    for (const element of document.querySelectorAll("[data-text]")) element.textContent = this.t(element.dataset.text);
  },
  // The text under the key, with {0}, {1} ... replaced by the arguments.
  t(key, ...args) {
    const text = this.texts[key] !== undefined ? String(this.texts[key]) : key;
    return text.replace(/\{(\d+)\}/g, (all, index) => (args[index] !== undefined ? String(args[index]) : all));
  },
  notice(text, kind) {
    const bar = document.getElementById("notice");
    bar.textContent = text;
    bar.className = "notice " + (kind || "info");
    bar.hidden = false;
    clearTimeout(this.noticeTimer);
    this.noticeTimer = setTimeout(() => (bar.hidden = true), 8000);
  },
  clearNotice() {
    clearTimeout(this.noticeTimer);
    document.getElementById("notice").hidden = true;
  },
  // Dialogs are page elements: the viewer never waits on the page.
  dialog(text) {
    document.getElementById("dialogText").textContent = text;
    document.getElementById("dialog").hidden = false;
    document.getElementById("dialogOk").focus();
  },
  dialogOpen() {
    return !document.getElementById("dialog").hidden;
  },
  connect() {
    clearTimeout(this.reconnectTimer);
    this.reconnectTimer = 0;
    hostCall("connect", [this.config.serverAddr]);
  },
  // One new attempt 10 s later (a second request within that time is the same one).
  reconnectLater() {
    if (this.offline() || this.reconnectTimer) return;
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = 0;
      this.connect();
    }, RECONNECT_MS);
  },
};

