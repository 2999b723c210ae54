// Main page: the global functions that the viewer calls, and the handlers of
// the application's events (the proctor's packets raise
// "handle" + ActionType + Action).
"use strict";

// --- functions the viewer calls ----------------------------------------------

function onConnect(localAddress) {
  App.localAddress = localAddress;
  App.setLink(true);
  App.send("request", "activate", {
    seatNo: Number(App.config.seatNo),
    pubKey: hostCall("getPublicKey", [], ""),
    ip: localAddress,
  });
  App.notice(App.t("noticeConnected"), "ok");
  setConnectStatus("connectedTitle", App.t("waitingIdentify"));
}

// The connection screen: its title and one line saying what happens now.
function setConnectStatus(titleKey, text) {
  document.getElementById("connectTitle").textContent = App.t(titleKey);
  document.getElementById("connectStatus").textContent = text;
}

function onConnectError(text) {
  // The application may still be starting: try again in 5 s.
  if (!App.ready) {
    setTimeout(() => onConnectError(text), NOT_READY_RETRY_MS);
    return;
  }
  App.setLink(false);
  // One message: the system's reason, the address and port tried, what follows.
  const reason = App.t("connectFailed", String(text || "").replace(/[.\s]+$/, ""), App.config.serverAddr, App.config.serverPort);
  if (App.showing("screenConnect")) {
    setConnectStatus("connectFailedTitle", reason + " " + App.t("retrying"));
  } else {
    App.notice(reason, "error");
  }
  App.reconnectLater();
}

function onDisconnect() {
  App.setLink(false);
  App.notice(App.t("noticeDisconnected"), "error");
  if (App.lastResultCd !== "110") App.reconnectLater();
}

function onPacketReceived(packet) {
  // The question viewer page is on its way: it takes what arrives now.
  if (App.leaving) {
    carryPacket(packet);
    App.log("App Event", "kept for the question viewer: " + String(packet).slice(0, 80));
    return;
  }
  let message;
  try {
    message = JSON.parse(packet);
  } catch (error) {
    App.log("NW Error", "not JSON: " + packet);
    return;
  }
  if (!message || typeof message !== "object") return;
  if (message.resultCd !== undefined) App.lastResultCd = String(message.resultCd);
  App.emit("handle" + camel(message.actionType) + camel(message.action), message);
}

function onPkgDownload(path) {
  App.log("App Event", "시험감독위원으로부터 시험지 다운로드를 완료했습니다.");
  App.downloading(false);
  if (!App.paperReady()) {
    App.packageFailed("no_paper");
    return;
  }
  if (App.state.startPending) {
    // The exam was started while the paper was missing: it opens now.
    App.openExam();
    return;
  }
  // The paper is in data.sav before the proctor's PC hears "03".
  App.state.paper = true;
  App.save();
  if (App.state.stateCd < "03") {
    App.setState("03");
    App.dialog(App.t("dialogPaperReceived"));
  }
  App.setPaperText("paperReceived");
}

// `reason` is the host's code for the failure (a Win32 error code of the
// transfer, or "decrypt", "incomplete", "unpack").
function onPkgDownloadError(text, reason) {
  App.log("App Event", "시험감독위원으로부터 시험지 다운로드에 실패하였습니다.");
  App.downloading(false);
  App.packageFailed(String(reason || "unknown"));
}

function onFileDownload(text) {
  App.log("App Event", "시험감독위원으로부터 파일 다운로드를 완료했습니다.");
  App.save();
  App.dialog(App.t("dialogFileReceived"));
  App.downloading(false);
  const video = document.getElementById("video");
  video.src = fileUrl(App.pendingFile || "");
  document.getElementById("videoBox").hidden = false;
}

function onFileDownloadError(text, reason) {
  App.log("App Event", "시험감독위원으로부터 파일 다운로드에 실패하였습니다.");
  const user = App.user();
  App.log("App Error", "file download failed: " + String(reason || "unknown"));
  App.send("request", "download_error", { suno: user ? user.suno : "", kind: "file", errorCd: String(reason || "unknown") });
  App.downloading(false);
  App.dialog(App.t("dialogFileFailed"));
}

function onRemovableDiskAdded(path) {
  const user = App.user();
  App.send("request", "detect_removable_disk", user ? { suno: user.suno } : {});
}

function onBeforeUnload() {
  App.emit("beforeUnload");
}

function onPlaySoundEnd() {
  App.emit("soundEnd");
}

function onPlaySoundError() {}

// --- the examinee's folder --------------------------------------------------------

// Whether a value of the proctor's (an exam plan id, an examinee number) can
// name one folder under exam_data, by the rule the host applies to the same
// values in loadData, saveData and downloadPkgFile: not empty, not "." or
// "..", no separator, drive colon, wildcard, quote, angle bracket, bar or
// control character, and no longer than a folder's name may be on disk (255
// bytes of UTF-8). The host receives the value in its code page, where a
// character that the code page lacks becomes '?': the value is judged as the
// host's session store gives it back.
function isExamDataName(value) {
  if (typeof value !== "string" && typeof value !== "number") return false;
  const text = String(value);
  if (text === "" || text === "." || text === ".." || /[\u0000-\u001f\\/:*?"<>|]/.test(text)) return false;
  if (new TextEncoder().encode(text).length > 255) return false;
  hostCall("setSessionData", [EXAM_DATA_NAME_KEY, text]);
  const received = hostCall("getSessionData", [EXAM_DATA_NAME_KEY], "");
  hostCall("setSessionData", [EXAM_DATA_NAME_KEY, ""]);
  return received === text;
}
const EXAM_DATA_NAME_KEY = "examDataName";

// --- the application's events ---------------------------------------------------

App.on("start", () => {
  const connected = Boolean(hostCall("isConnected", [], false));
  if (App.config.isOffline) {
    App.setLink(false);
    App.show("screenOffline");
    return;
  }
  App.setLink(connected);
  App.show("screenConnect");
  if (App.connected && App.user()) {
    // Back from the question viewer page (its paper was missing): the link
    // and the session stand, the exam goes on from the saved state.
    App.load();
    App.showUser();
    App.setPaperText(App.state.paper ? "paperReceived" : "paperWaiting");
    if (App.state.submitted) App.showSubmitted();
    else if ((App.state.stateCd === "05" && !App.state.submitted) || App.state.startPending) App.openExam();
    else App.show("screenIdentify");
    return;
  }
  setConnectStatus("connectTitle", App.t("connecting", App.config.serverAddr, App.config.serverPort));
  if (!App.connected) App.connect();
});

// The activation refused (by the proctor's code, or by this page for values
// it cannot use): the earlier examinee's session ends, and the connection
// screen says why.
function activationRefused(text) {
  App.endSession();
  document.getElementById("connectStatus").textContent = text;
  document.querySelector("#screenConnect .spinner").hidden = true;
  App.dialog(text);
}

App.on("handleResponseActivate", (message) => {
  const code = String(message.resultCd);
  if (code === "110") {
    App.notice(App.t("noticeRefused"), "error");
    // No more waiting: the proctor has to act.
    activationRefused(App.t("noticeRefused"));
    App.dialog(App.t("dialogRefused"));
    return;
  }
  if (code !== "000") {
    activationRefused(App.t("dialogActivateFailed", code));
    return;
  }
  const params = message.params || {};
  const user = params.userInfo || {};
  // The two values name the examinee's folder: a value that could lead
  // elsewhere stops the activation before anything is written, and the
  // proctor's PC hears which one it was.
  const unusable = ["implPlanId", "suno"].find((field) => !isExamDataName(user[field]));
  if (unusable) {
    App.log("App Error", "activation stopped: unusable implPlanId or suno " +
      JSON.stringify({ implPlanId: user.implPlanId, suno: user.suno }).slice(0, 300));
    App.send("request", "activate_error", { seatNo: Number(App.config.seatNo), errorCd: "unusable_examinee", field: unusable });
    activationRefused(App.t("dialogBadExaminee"));
    return;
  }
  hostCall("decryptAESKey", [String(params.rsaEncryptedAESKey || "")], "");
  const folder = App.path("exam_data", user.implPlanId, user.suno);
  App.session = {
    userInfo: user,
    seatNo: Number(App.config.seatNo),
    offline: false,
    examDir: folder + SEP,
    serverAddr: App.config.serverAddr,
  };
  hostCall("setSessionData", ["session", wireJson(App.session)]);
  hostCall("setLogPath", [folder + SEP + "log" + SEP + "vwr_log.txt"]);
  App.load();
  App.showUser();
  App.setState("01") || App.sendState();
  if (App.state.submitted) {
    // The viewer was restarted after the submission was confirmed.
    App.showSubmitted();
    return;
  }
  if ((App.state.stateCd === "05" && !App.state.submitted) || App.state.startPending) {
    // The viewer was restarted during the exam (or the exam was started
    // without its paper): back to the questions once the paper is there.
    App.openExam();
    return;
  }
  App.setPaperText(App.state.paper ? "paperReceived" : "paperWaiting");
  if (!App.showing("screenPrepare")) App.show("screenIdentify");
});

App.on("handleCommandDownloadPackage", (message) => {
  const user = App.user();
  if (!user) return;
  App.state.packageUrl = String((message.params || {}).url || "");
  App.save();
  App.setState("02");
  App.fetchPackage();
});

App.on("handleCommandDownloadFile", (message) => {
  const user = App.user();
  const params = message.params || {};
  if (!user) return;
  // Only a bare file name (one name by the folder names' rule), which lands
  // in the examinee's folder.
  if (!isExamDataName(params.path)) {
    App.log("App Error", "download_file refused: path is not a file name " + JSON.stringify(params.path));
    App.send("request", "download_error", { suno: user.suno, kind: "file", errorCd: "bad_path" });
    return;
  }
  App.pendingFile = App.session.examDir + String(params.path);
  App.downloading(true);
  hostCall("downloadFile", [App.pendingFile, String(params.url || "")]);
});

App.on("handleCommandStartPrepare", () => {
  App.show("screenPrepare");
  const volume = Number(hostCall("getMasterVolume", [], 50));
  document.getElementById("volume").value = volume;
  document.getElementById("volumeValue").textContent = String(volume);
});

App.on("handleCommandStartExam", (message) => {
  const seconds = examSeconds((message.params || {}).remainSec);
  // A restarted exam keeps the time it had left.
  if (seconds !== null && seconds > 0 && (App.state.stateCd < "05" || App.state.remainSec === null)) {
    App.state.remainSec = seconds;
  }
  App.save();
  hostCall("stopSound", []);
  App.openExam();
});

App.on("handleCommandCloseViewer", () => hostCall("close", []));
App.on("handleCommandUpdate", (message) => hostCall("updateProgram", [String((message.params || {}).url || "")]));
App.on("handleCommandUninstall", () => hostCall("unInstall", []));
App.on("handleCommandShutdown", () => hostCall("exitWindows", []));
for (const name of ["handleResponseState", "handleResponseSaveAnswer", "handleResponseDetectRemovableDisk"]) {
  App.on(name, () => {});
}

// Headset check: the sound plays to its end, then the button comes back,
// with the focus when it had the focus (not taken from the volume slider or
// the ready button the examinee moved to meanwhile).
App.on("soundEnd", () => {
  hostCall("stopSound", []);
  const button = document.getElementById("playSound");
  const focusLost = !document.activeElement || document.activeElement === document.body || document.activeElement === button;
  button.hidden = false;
  document.getElementById("playing").hidden = true;
  if (focusLost) button.focus();
});

App.on("beforeUnload", () => {
  if (!App.config.isOffline) return;
  const result = App.path("offlineResult", "result_" + App.config.seatNo + ".json");
  if (hostCall("checkFile", [result], false)) {
    setTimeout(() => hostCall("openDirectory", [App.path("offlineResult")]), 500);
  }
});

// --- offline mode ---------------------------------------------------------------

function openOfflinePackage() {
  const status = document.getElementById("offlineStatus");
  const picked = hostCall("browseFile", ["zip", "패키지(*.zip)|*.zip||"], "");
  if (!picked) return;
  status.textContent = App.t("offlineOpening");
  const bundle = App.path("exam_data", "offline.zip");
  if (!hostCall("copyFile", [picked, bundle], false)) {
    App.dialog(App.t("dialogOfflineFailed"));
    status.textContent = "";
    return;
  }
  hostCall("unzipFile", [bundle]);
  const user = App.readJson(App.path("exam_data", "offline", "user.json"));
  const packagePath = App.path("exam_data", "offline", "package.bin");
  if (!user || !user.userInfo || !hostCall("decryptOfflinePkgFile", [packagePath, String(user.aesKey || "")], false)) {
    App.log("App Event", "offline package: cannot open " + picked);
    App.dialog(App.t("dialogOfflineFailed"));
    status.textContent = "";
    return;
  }
  hostCall("unzipFile", [packagePath.replace(/bin$/, "zip")]);
  const info = user.userInfo;
  // The examinee number names the log's folder.
  if (!isExamDataName(info.suno)) {
    App.log("App Error", "offline package refused: unusable suno " + JSON.stringify(info.suno));
    App.dialog(App.t("dialogBadExaminee"));
    status.textContent = "";
    return;
  }
  App.session = {
    userInfo: info,
    seatNo: Number(App.config.seatNo),
    offline: true,
    examDir: App.path("exam_data", "offline", "package") + SEP,
  };
  hostCall("setSessionData", ["session", wireJson(App.session)]);
  hostCall("setLogPath", [App.path("exam_data", "offline", info.suno, "log", "vwr_log.txt")]);
  App.log("App Event", "offline package opened: " + info.suno);
  App.load();
  App.showUser();
  App.state.paper = true;
  App.setState("03");
  App.setPaperText("paperOpenedOffline");
  document.getElementById("offlineStartBox").hidden = false;
  App.show("screenIdentify");
}

// --- controls ------------------------------------------------------------------

document.addEventListener("DOMContentLoaded", () => {
  const on = (id, handler) => document.getElementById(id).addEventListener("click", handler);
  on("dialogOk", () => {
    document.getElementById("dialog").hidden = true;
    const screen = document.querySelector(".screen:not([hidden])");
    const first = screen && screen.querySelector("button:not([hidden]):not([disabled]), input");
    if (first) first.focus();
  });
  on("playSound", () => {
    document.getElementById("playSound").hidden = true;
    document.getElementById("playing").hidden = false;
    hostCall("playSound", [App.path("headset_test.mp3")]);
  });
  document.getElementById("volume").addEventListener("input", (event) => {
    const level = Number(event.target.value);
    document.getElementById("volumeValue").textContent = String(level);
    hostCall("setMasterVolume", [level === 0 ? 1 : level]);
  });
  on("ready", () => {
    hostCall("stopSound", []);
    document.getElementById("ready").disabled = true;
    document.getElementById("waitingStart").hidden = false;
    if (App.config.isOffline) {
      App.save();
      hostCall("navigatePath", ["viewer/viewer.html"]);
      return;
    }
    App.setState("04") || App.sendState();
  });
  on("browsePackage", openOfflinePackage);
  on("offlinePrepare", () => App.emit("handleCommandStartPrepare", {}));
  on("videoClose", () => {
    const video = document.getElementById("video");
    video.pause();
    document.getElementById("videoBox").hidden = true;
  });
});
