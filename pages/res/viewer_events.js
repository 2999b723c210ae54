// Question viewer page: the global functions that the viewer calls, the
// proctor's commands, and the examinee's keys and buttons.
"use strict";

function onConnect(localAddress) {
  Viewer.setLink(true);
  hostCall("sendPacket", [wireJson({
    actionType: "request",
    action: "activate",
    params: { seatNo: Number(Viewer.config.seatNo), pubKey: hostCall("getPublicKey", [], ""), ip: localAddress },
  })]);
  Viewer.log("App Event", "connected to the proctor's PC (" + localAddress + ")");
}

// A failed attempt or a lost link: marked, the result kept, a new attempt in 10 s.
function linkLost(what) {
  Viewer.setLink(false);
  if (Viewer.submitting) Viewer.submitState("submitWaiting", "error");
  else Viewer.notice(Viewer.t("noticeDisconnected"), "error");
  // Refused with 110, the seat waits for the proctor: no new link.
  if (Viewer.refusal !== "110") Viewer.reconnectLater();
  Viewer.log("App Event", what);
}

function onConnectError(text) {
  linkLost("connection to the proctor's PC failed: " + text);
}

function onDisconnect() {
  linkLost("disconnected from the proctor's PC");
}

function onPacketReceived(packet) {
  let message;
  try {
    message = JSON.parse(packet);
  } catch (error) {
    Viewer.log("NW Error", "not JSON: " + packet);
    return;
  }
  if (!message || typeof message !== "object") return;
  const params = message.params || {};
  const code = String(message.resultCd || "");
  switch (message.actionType + "/" + message.action) {
    case "response/activate":
      Viewer.activated(code, params.userInfo || {});
      return;
    case "command/change_time": {
      const seconds = examSeconds(params.remainSec);
      if (seconds === null) {
        Viewer.log("App Error", "change_time ignored: remainSec " + String(JSON.stringify(params.remainSec)).slice(0, 80));
        return;
      }
      Viewer.setTime(seconds);
      Viewer.notice(Viewer.t("noticeTimeChanged", Viewer.duration(seconds)), "info");
      Viewer.log("App Event", "remaining time set to " + seconds + " s");
      // No time left ends the exam now, as the time running out does.
      Viewer.tick();
      return;
    }
    case "command/end_exam":
      Viewer.log("App Event", "the proctor ended the exam");
      Viewer.submit();
      return;
    case "response/submit":
      // A copy confirmed after the first is nothing new.
      if (code === "000") {
        if (!Viewer.state.submitted) Viewer.finish();
      } else if (Viewer.submitting) Viewer.submitRefused(code);
      return;
    case "command/close_viewer":
      hostCall("close", []);
      return;
    case "command/update":
      hostCall("updateProgram", [String(params.url || "")]);
      return;
    case "command/uninstall":
      hostCall("unInstall", []);
      return;
    case "command/shutdown":
      hostCall("exitWindows", []);
      return;
    case "response/save_answer":
    case "response/state":
    case "response/detect_removable_disk":
    case "response/download_error":
    case "response/paper_missing":
      return;
    default:
      Viewer.log("App Event", "unhandled " + message.actionType + "/" + message.action);
      return;
  }
}

function onRemovableDiskAdded(path) {
  Viewer.send("request", "detect_removable_disk", { suno: Viewer.user().suno });
}

function onBeforeUnload() {
  if (Viewer.offline() && hostCall("checkFile", [Viewer.resultPath()], false)) {
    setTimeout(() => hostCall("openDirectory", [Viewer.path("offlineResult")]), 500);
  }
  const block = document.getElementById("hwpBlock");
  if (block) block.remove();
  // What is typed is kept (saved and sent) before the page goes.
  if (!Viewer.state.submitted) Viewer.keepTyped();
  if (Viewer.bookTime()) {
    Viewer.save();
    if (!Viewer.state.submitted) Viewer.sendAnswers();
  } else if (Viewer.unsaved) {
    // The last save did not reach the disk: one more try before the page goes.
    Viewer.save();
  }
}

function onPlaySoundEnd() {
  hostCall("stopSound", []);
}

function onPlaySoundError() {}

document.addEventListener("DOMContentLoaded", () => {
  const on = (id, handler) => document.getElementById(id).addEventListener("click", handler);
  on("prev", () => Viewer.showQuestion(Viewer.state.current - 1));
  on("next", () => Viewer.showQuestion(Viewer.state.current + 1));
  on("submit", () => Viewer.askSubmit());
  on("confirmOk", () => Viewer.submit());
  on("confirmCancel", () => {
    Viewer.closeConfirm();
    document.getElementById("submit").focus();
  });
  on("dialogOk", () => (document.getElementById("dialog").hidden = true));
  document.getElementById("volume").addEventListener("input", (event) => {
    const level = Number(event.target.value);
    hostCall("setMasterVolume", [level === 0 ? 1 : level]);
  });

  // A short answer is kept while it is typed (after a short pause) and when it is left.
  const shortAnswer = document.getElementById("shortAnswer");
  let typing = 0;
  // The text box belongs to the short question last shown in it.
  const keepShort = () => {
    clearTimeout(typing);
    if (shortAnswer.dataset.no) Viewer.answer(Number(shortAnswer.dataset.no), shortAnswer.value);
  };
  shortAnswer.addEventListener("input", () => {
    clearTimeout(typing);
    typing = setTimeout(keepShort, 500);
  });
  shortAnswer.addEventListener("change", keepShort);
  shortAnswer.addEventListener("keydown", (event) => {
    if (event.key === "Enter") keepShort();
  });

  // 1-9 choose and the arrows move outside the text box; PageUp/PageDown move anywhere.
  document.addEventListener("keydown", (event) => {
    if (event.altKey || event.ctrlKey) return;
    // An open box keeps the focus among its own buttons.
    const box = ["confirm", "dialog"].map((id) => document.getElementById(id)).find((element) => !element.hidden);
    if (box && event.key === "Tab") {
      const buttons = Array.from(box.querySelectorAll("button"));
      const at = buttons.indexOf(document.activeElement);
      const next = (at + (event.shiftKey ? buttons.length - 1 : 1)) % buttons.length;
      buttons[at < 0 ? 0 : next].focus();
      event.preventDefault();
      return;
    }
    if (box || Viewer.state.submitted || Viewer.submitting) return;
    if (event.target === shortAnswer && event.key !== "PageUp" && event.key !== "PageDown") return;
    const question = Viewer.question(Viewer.state.current);
    if (/^[1-9]$/.test(event.key) && question && question.type !== "short" && Number(event.key) <= Number(question.choices || 4)) {
      Viewer.answer(question.no, event.key);
      event.preventDefault();
    } else if (event.key === "PageDown" || (event.key === "ArrowRight" && event.target.type !== "range")) {
      Viewer.showQuestion(Viewer.state.current + 1);
      event.preventDefault();
    } else if (event.key === "PageUp" || (event.key === "ArrowLeft" && event.target.type !== "range")) {
      Viewer.showQuestion(Viewer.state.current - 1);
      event.preventDefault();
    }
  });
});
