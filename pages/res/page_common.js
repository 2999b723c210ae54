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

// The characters of code page 949 (its two-byte ones; ASCII is always
// there), read once from the browser's decoder of that code page.
let cp949Table = null;
function cp949Has(character) {
  if (!cp949Table) {
    const pairs = [];
    for (let lead = 0x81; lead <= 0xfe; lead += 1) {
      for (let trail = 0x41; trail <= 0xfe; trail += 1) pairs.push(lead, trail, 0x0a);
    }
    // A pair that is no character decodes to U+FFFD (and its trail byte when
    // that is ASCII); each pair stays on a line of its own.
    const decoded = new TextDecoder("euc-kr").decode(new Uint8Array(pairs)).split("\n");
    cp949Table = new Set(decoded.filter((text) => text.length === 1 && text !== "\ufffd"));
  }
  return cp949Table.has(character);
}

// The JSON text of a value as the pages hand it to the host: strings cross
// the host in code page 949, so every character that code page lacks (and
// each half of a character beyond the basic plane) is written as a \uXXXX
// escape, which any JSON reader turns back into the character.
function wireJson(value) {
  return JSON.stringify(value).replace(/[\u0080-\uffff]/g, (c) =>
    cp949Has(c) ? c : "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0"));
}

// A path of the host as the examinee reads it on this system ('/' between
// folders; a '\\' would show as a won sign in Korean fonts).
function nativePath(path) {
  return String(path).replace(/\\/g, "/");
}

// Packets of the proctor's PC that reach the main page after it asked for the
// question viewer page are kept in the session store; the question viewer
// applies them once it has started.
function carryPacket(packet) {
  const list = carriedPackets();
  list.push(String(packet));
  hostCall("setSessionData", ["carried", wireJson(list)]);
}
function carriedPackets() {
  try {
    const list = JSON.parse(hostCall("getSessionData", ["carried"], "") || "[]");
    return Array.isArray(list) ? list : [];
  } catch (error) {
    return [];
  }
}
function takeCarriedPackets() {
  const list = carriedPackets();
  if (list.length) hostCall("setSessionData", ["carried", ""]);
  return list;
}

// A time of the proctor's (start_exam's or change_time's remainSec) in whole
// seconds: a number (or its decimal text) from 0 up to a day; anything else
// (null, "", false, "abc", 1e308, -5) is no time and gives null.
const MAX_EXAM_SEC = 86400;
function examSeconds(value) {
  let seconds = NaN;
  if (typeof value === "number") seconds = value;
  else if (typeof value === "string" && /^\s*\d+(\.\d*)?\s*$/.test(value)) seconds = Number(value);
  return Number.isFinite(seconds) && seconds >= 0 && seconds <= MAX_EXAM_SEC ? Math.floor(seconds) : null;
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
  // The question paper in an examinee's folder (the HWP control's only when
  // the host says the control is to be used), or null when it is missing,
  // unreadable or holds no question.
  paperIn(folder) {
    const read = (name) => this.readJson(folder + name);
    const paper = (hostCall("checkHwpCtrlEnv", [], false) && read("test_hwp.json")) || read("test.json");
    return paper && Array.isArray(paper.questions) && paper.questions.length ? paper : null;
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

