// Main page: the application. It keeps the examinee's state, speaks to the
// proctor's PC through the host's link and raises the events of the page
// (index_events.js handles them).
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

// A folder path of the host ('\\' or '/') as a file: address.
function fileUrl(path) {
  let p = String(path).replace(/\\/g, "/");
  if (!p.startsWith("/")) p = "/" + p;
  return "file://" + p.split("/").map(encodeURIComponent).join("/");
}

// "a_b_c" -> "ABC" with each part capitalised ("download_package" -> "DownloadPackage").
function camel(text) {
  return String(text || "")
    .split(/[_\s]+/)
    .filter((part) => part)
    .map((part) => part[0].toUpperCase() + part.slice(1))
    .join("");
}

const RECONNECT_MS = 10000;
const NOT_READY_RETRY_MS = 5000;
const SEP = "\\";

const App = {
  ready: false,
  programPath: "",
  config: { serverAddr: "", serverPort: 0, seatNo: 0, lang: "ko_KR", isOffline: false, renderMethod: "image" },
  texts: {},
  // The session record that the question viewer page takes over.
  session: null,
  // What data.sav keeps.
  state: { stateCd: "00", paper: false, answers: {}, remainSec: null, current: 0, submitted: false },
  connected: false,
  lastResultCd: "",
  reconnectTimer: 0,
  handlers: {},

  // --- events -------------------------------------------------------------
  on(name, handler) {
    (this.handlers[name] = this.handlers[name] || []).push(handler);
  },
  emit(name, ...args) {
    const list = this.handlers[name];
    if (!list) {
      this.log("App Event", "unhandled " + name);
      return;
    }
    for (const handler of list) {
      try {
        handler(...args);
      } catch (error) {
        this.log("App Error", name + ": " + error);
      }
    }
  },

  // --- host ----------------------------------------------------------------
  log(category, text) {
    hostCall("eventLog", [category, text]);
  },
  path(...parts) {
    return [this.programPath, ...parts].join(SEP);
  },
  // The common send routine: nothing goes out in offline mode.
  send(actionType, action, params) {
    if (this.config.isOffline) return false;
    const packet = JSON.stringify({ actionType, action, params: params || {} });
    hostCall("sendPacket", [packet]);
    return true;
  },
  connect() {
    clearTimeout(this.reconnectTimer);
    this.reconnectTimer = 0;
    hostCall("connect", [this.config.serverAddr]);
  },
  // One reconnection 10 s later (a second request within that time is the same one).
  reconnectLater() {
    if (this.config.isOffline || this.reconnectTimer) return;
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = 0;
      this.connect();
    }, RECONNECT_MS);
  },
  user() {
    return (this.session && this.session.userInfo) || null;
  },
  save() {
    const user = this.user();
    if (!user) return;
    hostCall("saveData", [user.implPlanId, user.suno, JSON.stringify(this.state)]);
  },
  load() {
    const user = this.user();
    if (!user) return;
    try {
      const saved = JSON.parse(hostCall("loadData", [user.implPlanId, user.suno], "") || "{}");
      Object.assign(this.state, saved);
    } catch (error) {
      this.log("App Error", "data.sav: " + error);
    }
  },
  // Raises the state code (never lowers it), saves and tells the proctor's PC.
  setState(code) {
    if (code <= this.state.stateCd) return false;
    this.state.stateCd = code;
    this.save();
    this.sendState();
    return true;
  },
  sendState() {
    const user = this.user();
    this.send("request", "state", { stateCd: this.state.stateCd, suno: user ? user.suno : "" });
  },

  // --- texts -----------------------------------------------------------------
  loadTexts() {
    const read = (lang) => {
      try {
        return JSON.parse(hostCall("loadFile", [this.path("html", "lang", "message_" + lang + ".json")], "") || "null");
      } catch (error) {
        this.log("App Error", "message_" + lang + ".json: " + error);
        return null;
      }
    };
    this.texts = read(this.config.lang) || read("ko_KR") || {};
    document.documentElement.lang = String(this.config.lang || "ko").slice(0, 2);
    for (const element of document.querySelectorAll("[data-text]")) {
      element.textContent = this.t(element.dataset.text);
    }
  },
  // The text under the key, with {0}, {1} ... replaced by the arguments.
  t(key, ...args) {
    const text = this.texts[key] !== undefined ? String(this.texts[key]) : key;
    return text.replace(/\{(\d+)\}/g, (all, index) => (args[index] !== undefined ? String(args[index]) : all));
  },

  // --- screens -----------------------------------------------------------------
  show(id) {
    for (const screen of document.querySelectorAll(".screen")) screen.hidden = screen.id !== id;
    const target = document.getElementById(id);
    const first = target && target.querySelector("button:not([hidden]):not([disabled]), input");
    if (first && !this.dialogOpen()) first.focus();
  },
  showing(id) {
    const screen = document.getElementById(id);
    return screen && !screen.hidden;
  },
  notice(text, kind) {
    const bar = document.getElementById("notice");
    bar.textContent = text;
    bar.className = "notice " + (kind || "info");
    bar.hidden = false;
    clearTimeout(this.noticeTimer);
    this.noticeTimer = setTimeout(() => (bar.hidden = true), 8000);
  },
  dialog(text) {
    document.getElementById("dialogText").textContent = text;
    document.getElementById("dialog").hidden = false;
    document.getElementById("dialogOk").focus();
  },
  dialogOpen() {
    return !document.getElementById("dialog").hidden;
  },
  setLink(connected) {
    this.connected = connected;
    const link = document.getElementById("link");
    link.classList.toggle("on", connected);
    document.getElementById("linkLabel").textContent = this.config.isOffline
      ? this.t("offlineMode")
      : this.t(connected ? "connected" : "disconnected");
  },
  showUser() {
    const user = this.user();
    const seat = this.t("seatNo", this.config.seatNo);
    document.getElementById("who").textContent = user ? user.name + " (" + user.suno + ") / " + seat : seat;
    if (!user) return;
    document.getElementById("idName").textContent = user.name;
    document.getElementById("idSuno").textContent = user.suno;
    document.getElementById("idSeat").textContent = String(this.config.seatNo);
    document.getElementById("idPlan").textContent = user.implPlanId;
  },
  setPaperText(key) {
    document.getElementById("paperText").textContent = this.t(key);
  },
  downloading(on) {
    document.getElementById("downloading").hidden = !on;
  },

  // --- start -------------------------------------------------------------------
  start() {
    this.programPath = hostCall("getProgramPath", [], "");
    const base = document.createElement("base");
    base.href = fileUrl(this.programPath) + "/html/";
    document.head.prepend(base);
    const sheet = document.createElement("link");
    sheet.rel = "stylesheet";
    sheet.href = "css/main.css";
    const reveal = () => (document.body.style.visibility = "visible");
    sheet.onload = reveal;
    sheet.onerror = reveal;
    document.head.appendChild(sheet);
    setTimeout(reveal, 2000);

    try {
      Object.assign(this.config, JSON.parse(hostCall("getConfig", [], "") || "{}"));
    } catch (error) {
      this.log("App Error", "config: " + error);
    }
    this.loadTexts();
    try {
      this.session = JSON.parse(hostCall("getSessionData", ["session"], "") || "null");
    } catch (error) {
      this.session = null;
    }
    document.getElementById("seatText").textContent = this.t("seatNo", this.config.seatNo);
    this.showUser();
    this.emit("start");
    this.ready = true;
  },
};

document.addEventListener("DOMContentLoaded", () => App.start());
