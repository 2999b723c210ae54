// Main page: the application. It keeps the examinee's state, speaks to the
// proctor's PC through the host's link and raises the events of the page
// (index_events.js handles them).
"use strict";

// "a_b_c" -> "ABC" with each part capitalised ("download_package" -> "DownloadPackage").
function camel(text) {
  return String(text || "")
    .split(/[_\s]+/)
    .filter((part) => part)
    .map((part) => part[0].toUpperCase() + part.slice(1))
    .join("");
}

const NOT_READY_RETRY_MS = 5000;

const App = Object.assign(Object.create(null), PageBase, {
  ready: false,
  config: { serverAddr: "", serverPort: 0, seatNo: 0, lang: "ko_KR", isOffline: false, renderMethod: "image" },
  // The session record that the question viewer page takes over.
  session: null,
  // What data.sav keeps.
  state: { stateCd: "00", paper: false, answers: {}, remainSec: null, current: 0, submitted: false },
  connected: false,
  // Set once the question viewer page is asked for: packets that still reach
  // this page are kept for it.
  leaving: false,
  lastResultCd: "",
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
  offline() {
    return Boolean(this.config.isOffline);
  },
  // The common send routine: nothing goes out in offline mode.
  send(actionType, action, params) {
    if (this.offline()) return false;
    hostCall("sendPacket", [wireJson({ actionType, action, params: params || {} })]);
    return true;
  },
  user() {
    return (this.session && this.session.userInfo) || null;
  },
  save() {
    const user = this.user();
    if (!user) return;
    hostCall("saveData", [user.implPlanId, user.suno, wireJson(this.state)]);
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
  // A refused activation: the proctor's PC holds no examinee on this seat
  // now, so nothing more is done for the earlier one (no session, nothing
  // written in that examinee's folder, the pages' log back in the daily
  // file). Their saved state stays on disk for their next activation.
  endSession() {
    const user = this.user();
    if (!user) return;
    this.log("App Event", "activation refused: the session of " + user.suno + " ends");
    this.session = null;
    hostCall("setSessionData", ["session", ""]);
    hostCall("setLogPath", [""]);
    this.state = { stateCd: "00", paper: false, answers: {}, remainSec: null, current: 0, submitted: false };
    this.pendingFile = "";
    this.downloading(false);
    this.showUser();
    this.show("screenConnect");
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
  setPaperText(key, alert) {
    document.getElementById("paperText").textContent = this.t(key);
    document.getElementById("paperStatus").classList.toggle("alert", Boolean(alert));
  },
  downloading(on) {
    document.getElementById("downloading").hidden = !on;
  },

  // --- the paper ---------------------------------------------------------------
  paperReady() {
    return Boolean(this.session && this.paperIn(String(this.session.examDir || "")));
  },
  // Fetches the package again from the address the proctor's PC gave last.
  fetchPackage() {
    const user = this.user();
    if (!user || !this.state.packageUrl) return false;
    this.downloading(true);
    this.setPaperText("paperDownloading");
    hostCall("downloadPkgFile", [user.implPlanId, user.suno, String(this.state.packageUrl)]);
    return true;
  },
  // A submitted exam stays closed: the question viewer shows its end (and
  // sends nothing again but the state).
  showSubmitted() {
    this.leaving = true;
    hostCall("navigatePath", ["viewer/viewer.html"]);
  },
  // The exam opens only with its paper. Without it the examinee sees why, the
  // proctor's PC is told (paper_missing), and the package is fetched again;
  // the exam opens once it is there.
  openExam() {
    if (this.paperReady()) {
      this.state.paper = true;
      this.state.startPending = false;
      this.save();
      this.leaving = true;
      hostCall("navigatePath", ["viewer/viewer.html"]);
      return;
    }
    const user = this.user();
    this.state.paper = false;
    this.state.startPending = true;
    this.save();
    this.log("App Error", "the exam was started but its question paper is missing or unreadable");
    this.send("request", "paper_missing", { suno: user ? user.suno : "" });
    this.show("screenIdentify");
    const fetching = this.fetchPackage();
    this.setPaperText(fetching ? "paperMissingFetching" : "paperMissing", true);
    this.dialog(this.t("dialogPaperMissing"));
  },
  // A package that did not arrive: the reason in the log and to the proctor's PC.
  packageFailed(reason) {
    const user = this.user();
    this.state.paper = false;
    this.save();
    this.log("App Error", "package download failed: " + reason);
    this.send("request", "download_error", { suno: user ? user.suno : "", kind: "package", errorCd: reason });
    this.setPaperText(this.state.startPending ? "paperMissing" : "paperFailed", true);
    this.dialog(this.t("dialogPaperFailed"));
  },

  // --- start -------------------------------------------------------------------
  start() {
    this.setBase("html", ["css/main.css"]);
    this.readConfig();
    this.applyTexts("html", [this.config.lang, "ko_KR"]);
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
});

document.addEventListener("DOMContentLoaded", () => App.start());
