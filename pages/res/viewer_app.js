// Question viewer page: the exam itself. It shows the questions of the paper
// as images, keeps the answers (saved on disk with saveData and sent to the
// proctor's PC on every change), counts the time down and submits.
"use strict";

const SAVE_EVERY_S = 10;
// A submission the proctor's PC refused goes again this long after.
const SUBMIT_RETRY_MS = 10000;
// A save that failed once the exam is over is tried again this often.
const SAVE_RETRY_MS = 1000;
const CHOICE_MARKS = ["①", "②", "③", "④", "⑤", "⑥", "⑦", "⑧", "⑨"];

// A submission's id: the same in every copy of it that goes out, so that the
// proctor's PC can drop the copies it already has.
function newSubmitId() {
  const bytes = new Uint8Array(8);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

const Viewer = Object.assign(Object.create(null), PageBase, {
  config: { serverAddr: "", seatNo: 0, isOffline: false, renderMethod: "image" },
  session: null,
  paper: { title: "", timeSec: 0, questions: [] },
  state: { stateCd: "05", paper: true, answers: {}, remainSec: null, current: 0, submitted: false, viewTime: {} },
  connected: false,
  // Why the proctor's PC holds no exam of this examinee on the link: its
  // refusal code ("110" ...), or "examinee" when it named another examinee
  // for the seat; "" when it does.
  refusal: "",
  submitting: false,
  submitRetryTimer: 0,
  // The last save failed (a full disk ...): the state on disk is behind.
  unsaved: false,
  saveRetryTimer: 0,
  // How far the PC's clock stepped beside the monotonic one (s), once it
  // did; false while it keeps time.
  clockError: false,
  tickTimer: 0,
  // The end of the exam on the monotonic clock (performance.now(), ms).
  endsAt: 0,
  lastWall: 0,
  lastMono: 0,
  savedSec: null,
  shownAt: 0,

  // --- host ----------------------------------------------------------------
  user() {
    return (this.session && this.session.userInfo) || {};
  },
  offline() {
    return Boolean(this.config.isOffline || (this.session && this.session.offline));
  },
  // The page's own send routine: nothing goes out offline, nor under an
  // examinee number that the proctor's PC refused. A clock error holds
  // nothing back: the exam's time runs on the monotonic clock.
  send(actionType, action, params) {
    if (this.offline() || this.refusal) return false;
    hostCall("sendPacket", [wireJson({ actionType, action, params: params || {} })]);
    return true;
  },
  sendAnswers() {
    return this.send("request", "save_answer", {
      suno: this.user().suno,
      answers: this.state.answers,
      remainSec: this.state.remainSec,
    });
  },
  sendState() {
    this.send("request", "state", { stateCd: this.state.stateCd, suno: this.user().suno });
  },
  // The proctor's PC hears how far the PC's clock stepped (seconds, below
  // zero when it went back), when it happens and again on every new link.
  sendClockError() {
    if (this.clockError === false) return false;
    return this.send("request", "clock_error", { suno: this.user().suno, skewSec: this.clockError });
  },
  // Keeps the state on disk; false when the host could not.
  save() {
    const user = this.user();
    this.savedSec = this.state.remainSec;
    this.unsaved = hostCall("saveData", [String(user.implPlanId || ""), String(user.suno || ""), wireJson(this.state)], true) === false;
    return !this.unsaved;
  },
  // What must outlive a restart (the end of the exam) is saved again every
  // second until a save succeeds.
  keepSaving() {
    if (!this.unsaved || this.saveRetryTimer) return;
    this.saveRetryTimer = setInterval(() => {
      if (!this.save()) return;
      clearInterval(this.saveRetryTimer);
      this.saveRetryTimer = 0;
    }, SAVE_RETRY_MS);
  },
  resultPath() {
    return this.path("offlineResult", "result_" + this.config.seatNo + ".json");
  },
  // --- indicators and dialogs ---------------------------------------------------
  setLink(connected) {
    this.connected = connected;
    document.getElementById("link").classList.toggle("on", connected && !this.offline() && !this.refusal);
    let label = connected ? "connected" : "disconnected";
    if (this.offline()) label = "offlineMode";
    else if (connected && this.refusal) label = "linkRefused";
    document.getElementById("linkLabel").textContent = this.t(label);
  },
  // --- activation -------------------------------------------------------------
  // The proctor's answer to this page's activation. Refused, or naming another
  // examinee for the seat while this exam is open: nothing more goes out under
  // this examinee's number (the answers and the submission stay on the PC)
  // until an activation names them again. The seat's examinee changes only
  // between exams: named once this exam is submitted, the main page takes
  // the new examinee.
  activated(code, named) {
    const user = this.user();
    if (code !== "000") {
      this.refuse(code, this.t("noticeRefused", code));
      return;
    }
    // An answer that names nobody leaves the examinee as they are.
    const differs = (field) => named[field] !== undefined && String(named[field]) !== String(user[field]);
    if (differs("implPlanId") || differs("suno")) {
      if (this.state.submitted) {
        this.handOver();
        return;
      }
      hostCall("sendPacket", [wireJson({
        actionType: "request",
        action: "activate_error",
        params: { seatNo: Number(this.config.seatNo), errorCd: "exam_under_way", implPlanId: user.implPlanId, suno: user.suno },
      })]);
      this.refuse("examinee", this.t("noticeOtherExaminee"));
      return;
    }
    if (this.refusal) this.log("App Event", "activation accepted again: the exam of " + user.suno + " is sent again");
    this.refusal = "";
    this.setLink(this.connected);
    // Back on the link: the proctor's PC gets everything again.
    if (this.submitting) {
      if (this.sendSubmit()) this.submitState("noticeSubmitting", "info");
    } else if (!this.state.submitted) this.sendAnswers();
    this.sendState();
    this.sendClockError();
  },
  refuse(why, text) {
    this.refusal = why;
    this.setLink(this.connected);
    this.log("App Error", "activation refused (" + why + "): nothing is sent for " + this.user().suno);
    if (this.submitting) this.submitState("submitHeld", "error");
    else this.notice(text, "error");
  },
  // After the exam, another examinee for the seat: the main page starts over
  // on a new link, whose activation names them.
  handOver() {
    this.log("App Event", "another examinee for the seat after the exam: back to the main page");
    clearInterval(this.tickTimer);
    this.session = null;
    hostCall("setSessionData", ["session", ""]);
    hostCall("disconnect", []);
    hostCall("navigatePath", ["html/index.html"]);
  },
  // --- the paper ------------------------------------------------------------------
  readPaper() {
    const paper = this.paperIn(String((this.session && this.session.examDir) || ""));
    if (paper) this.paper = paper;
    this.paper.questions.sort((a, b) => Number(a.no) - Number(b.no));
  },
  question(index) {
    return this.paper.questions[index];
  },
  buildNumbers() {
    const nav = document.getElementById("numbers");
    nav.textContent = "";
    this.paper.questions.forEach((question, index) => {
      const button = document.createElement("button");
      button.type = "button";
      button.textContent = String(question.no);
      button.dataset.index = String(index);
      button.addEventListener("click", () => this.showQuestion(index));
      nav.appendChild(button);
    });
  },
  answered(question) {
    return String(this.state.answers[question.no] || "").trim() !== "";
  },
  unanswered() {
    return this.paper.questions.filter((question) => !this.answered(question)).length;
  },
  markNumbers() {
    const buttons = document.querySelectorAll("#numbers button");
    let answered = 0;
    buttons.forEach((button, index) => {
      const question = this.question(index);
      const done = this.answered(question);
      if (done) answered += 1;
      button.classList.toggle("answered", done);
      button.classList.toggle("current", index === this.state.current);
      button.setAttribute("aria-current", index === this.state.current ? "true" : "false");
    });
    document.getElementById("answeredCount").textContent = this.t("answered", answered, buttons.length);
  },
  // Adds the time the current question has been on screen to its account.
  bookTime() {
    if (!this.shownAt) return false;
    const question = this.question(this.state.current);
    const seconds = Math.max(0, Math.round((performance.now() - this.shownAt) / 1000));
    this.shownAt = performance.now();
    if (!question || !seconds) return false;
    this.state.viewTime = this.state.viewTime || {};
    this.state.viewTime[question.no] = (this.state.viewTime[question.no] || 0) + seconds;
    return true;
  },
  showQuestion(index) {
    if (index < 0 || index >= this.paper.questions.length) return;
    // Leaving the text box keeps what was typed there (its change event).
    const input = document.getElementById("shortAnswer");
    if (document.activeElement === input) input.blur();
    this.bookTime();
    this.state.current = index;
    this.shownAt = performance.now();
    const question = this.question(index);
    document.getElementById("questionNo").textContent = this.t("questionNo", question.no);
    document.getElementById("questionKind").textContent = this.t(question.type === "short" ? "kindShort" : "kindChoice");
    const image = document.getElementById("questionImage");
    image.src = fileUrl(String((this.session && this.session.examDir) || "") + question.file);
    image.alt = this.t("questionNo", question.no);
    const choices = document.getElementById("choices");
    const short = document.getElementById("short");
    choices.textContent = "";
    const answer = String(this.state.answers[question.no] || "");
    if (question.type === "short") {
      choices.hidden = true;
      short.hidden = false;
      input.value = answer;
      input.dataset.no = String(question.no);
      if (!this.overlayOpen()) input.focus();
    } else {
      choices.hidden = false;
      short.hidden = true;
      for (let n = 1; n <= Number(question.choices || 4); n += 1) {
        const button = document.createElement("button");
        button.type = "button";
        button.className = "choice";
        button.setAttribute("role", "radio");
        button.setAttribute("aria-checked", answer === String(n) ? "true" : "false");
        button.textContent = CHOICE_MARKS[n - 1] || String(n);
        button.title = String(n);
        button.disabled = this.submitting || this.state.submitted;
        button.addEventListener("click", () => this.answer(question.no, String(n)));
        choices.appendChild(button);
      }
    }
    document.getElementById("prev").disabled = index === 0;
    document.getElementById("next").disabled = index === this.paper.questions.length - 1;
    this.markNumbers();
    this.save();
  },
  // Keeps an answer: on disk at once, and on the proctor's PC.
  answer(no, value) {
    if (this.state.submitted || this.submitting) return;
    if (String(this.state.answers[no] || "") === value) return;
    this.state.answers[no] = value;
    this.save();
    this.sendAnswers();
    const question = this.question(this.state.current);
    if (question && String(question.no) === String(no) && question.type !== "short") {
      for (const button of document.querySelectorAll("#choices .choice")) {
        button.setAttribute("aria-checked", button.title === value ? "true" : "false");
      }
    }
    this.markNumbers();
  },
  // The text box's current value is the answer of its question: kept now,
  // before anything ends the exam, as the pause after typing may not have
  // passed yet.
  keepTyped() {
    const input = document.getElementById("shortAnswer");
    if (input.dataset.no) this.answer(Number(input.dataset.no), input.value);
  },

  // --- time -------------------------------------------------------------------
  showTime() {
    const left = Math.max(0, Math.floor(this.state.remainSec || 0));
    const text = String(Math.floor(left / 60)).padStart(2, "0") + ":" + String(left % 60).padStart(2, "0");
    document.getElementById("timeLeft").textContent = text;
    document.getElementById("timer").classList.toggle("low", left <= 60);
  },
  // The countdown runs from the monotonic clock: the remaining time is the
  // distance to the exam's end on it, so a page that was held up (a busy
  // PC, a stalled timer) shows the true time at its next tick and loses none.
  startClock() {
    this.lastWall = Date.now();
    this.lastMono = performance.now();
    this.endsAt = this.lastMono + (Number(this.state.remainSec) || 0) * 1000;
    clearInterval(this.tickTimer);
    this.tickTimer = setInterval(() => this.tick(), 250);
  },
  secondsLeft() {
    return Math.max(0, Math.ceil((this.endsAt - performance.now()) / 1000));
  },
  tick() {
    const wall = Date.now();
    const mono = performance.now();
    // How far the PC's clock moved beside the monotonic one.
    const skew = (wall - this.lastWall - (mono - this.lastMono)) / 1000;
    this.lastWall = wall;
    this.lastMono = mono;
    // The clock jumped: the PC's time can no longer be trusted to match
    // the proctor's. The exam's time does not depend on it, so the exam goes
    // on; the examinee and the proctor's PC are told.
    if (this.clockError === false && (skew < -5 || skew > 3600)) {
      this.clockError = Math.round(skew);
      this.log("App Error", "clock error: " + skew + " s");
      this.notice(this.t("noticeClockError"), "error");
      this.sendClockError();
    }
    if (this.state.submitted || this.submitting) return;
    const left = this.secondsLeft();
    if (left !== this.state.remainSec) {
      this.state.remainSec = left;
      this.showTime();
      if (left > 0 && (this.savedSec === null || this.savedSec - left >= SAVE_EVERY_S || left > this.savedSec)) {
        this.save();
      }
    }
    // Whether it ran out or was set to nothing, no time left ends the exam.
    if (left <= 0) {
      this.log("App Event", "time is up");
      this.submit();
    }
  },
  setTime(seconds) {
    this.state.remainSec = Math.max(0, Math.floor(seconds));
    this.endsAt = performance.now() + this.state.remainSec * 1000;
    this.save();
    this.showTime();
  },
  // A span of time as the examinee reads it: "2분 5초", "45초".
  duration(seconds) {
    const whole = Math.max(0, Math.floor(seconds));
    const minutes = Math.floor(whole / 60);
    const rest = whole % 60;
    if (!minutes) return this.t("seconds", rest);
    return rest ? this.t("minutesSeconds", minutes, rest) : this.t("minutes", minutes);
  },

  // --- submission ------------------------------------------------------------------
  overlayOpen() {
    return !document.getElementById("dialog").hidden || !document.getElementById("confirm").hidden;
  },
  // The examinee's submit button: the page's own confirmation, which names
  // the questions left unanswered. Nothing waits on it, so the clock runs
  // on and the time-out still submits.
  askSubmit() {
    if (this.state.submitted || this.submitting) return;
    this.keepTyped();
    const left = this.unanswered();
    document.getElementById("confirmText").textContent = this.t("confirmSubmit");
    const count = document.getElementById("confirmUnanswered");
    count.textContent = left ? this.t("confirmUnanswered", left) : this.t("confirmAllAnswered");
    count.classList.toggle("warn", left > 0);
    document.getElementById("confirm").hidden = false;
    document.getElementById("confirmCancel").focus();
  },
  closeConfirm() {
    document.getElementById("confirm").hidden = true;
  },
  submit() {
    if (this.state.submitted) return;
    // A submission under way (waiting for the link, or refused by the
    // proctor's PC) goes again as it stands.
    if (this.submitting) {
      this.resubmit();
      return;
    }
    // What is typed counts, whatever ends the exam.
    this.keepTyped();
    this.closeConfirm();
    this.submitting = true;
    this.bookTime();
    const user = this.user();
    const result = {
      seatNo: this.config.seatNo,
      implPlanId: user.implPlanId,
      suno: user.suno,
      name: user.name,
      answers: this.state.answers,
      remainSec: this.state.remainSec,
      viewTime: this.state.viewTime,
    };
    // Written before every submission, so that one that cannot reach the proctor is kept.
    hostCall("saveFile", [this.resultPath(), wireJson(result)], false);
    // Every copy of this submission, after a restart too, carries its id.
    this.state.submitId = this.state.submitId || newSubmitId();
    this.state.pendingSubmit = true;
    this.save();
    this.lockExam();
    if (this.offline()) {
      this.finish();
    } else if (!this.connected || !this.sendSubmit()) {
      this.submitState(this.refusal ? "submitHeld" : "submitWaiting", "error");
    } else {
      this.submitState("noticeSubmitting", "info");
    }
  },
  sendSubmit() {
    return this.send("request", "submit", {
      suno: this.user().suno,
      answers: this.state.answers,
      remainSec: this.state.remainSec,
      submitId: this.state.submitId,
    });
  },
  resubmit() {
    if (this.offline()) return;
    clearTimeout(this.submitRetryTimer);
    this.submitRetryTimer = 0;
    if (this.connected && this.sendSubmit()) this.submitState("noticeSubmitting", "info");
    else this.submitState(this.refusal ? "submitHeld" : "submitWaiting", "error");
  },
  // The proctor's PC answered the submission with a refusal: the examinee
  // hears so, and the same submission goes again later while the link stands
  // (at once on the next end_exam, and after a reconnection).
  submitRefused(code) {
    this.submitState("submitRefused", "error", code);
    this.log("App Error", "submission refused: " + code);
    clearTimeout(this.submitRetryTimer);
    this.submitRetryTimer = setTimeout(() => {
      this.submitRetryTimer = 0;
      if (this.submitting && this.connected) this.resubmit();
    }, SUBMIT_RETRY_MS);
  },
  // Once submitting, the answers can no longer change: the controls say so.
  lockExam() {
    document.getElementById("exam").classList.add("locked");
    // The time no longer counts once the answers are handed in.
    document.getElementById("timer").hidden = true;
    document.getElementById("shortAnswer").readOnly = true;
    for (const control of document.querySelectorAll("#exam button")) control.disabled = true;
  },
  // The submission's state stays on screen until the proctor's PC has it.
  submitState(key, kind, ...args) {
    this.clearNotice();
    const bar = document.getElementById("submitState");
    bar.textContent = this.t(key, ...args);
    bar.className = "notice lasting " + kind;
    bar.hidden = false;
  },
  finish() {
    this.submitting = false;
    clearTimeout(this.submitRetryTimer);
    this.submitRetryTimer = 0;
    this.state.submitted = true;
    this.state.pendingSubmit = false;
    if (this.state.stateCd < "06") this.state.stateCd = "06";
    // A restart must find the exam closed: until the disk has this, it is
    // saved again.
    this.save();
    this.keepSaving();
    this.sendState();
    clearInterval(this.tickTimer);
    // "Submitting" is over.
    this.clearNotice();
    this.closeConfirm();
    document.getElementById("submitState").hidden = true;
    this.showEnd("finishedTitle", this.offline() ? "finishedOffline" : "finishedText",
                 this.offline() ? nativePath(this.resultPath()) : "");
    this.log("App Event", "answers submitted");
  },
  // The closing card in place of the exam; the time and the volume mean
  // nothing any more.
  showEnd(titleKey, textKey, path) {
    document.getElementById("exam").hidden = true;
    document.getElementById("timer").hidden = true;
    document.getElementById("volumeBox").hidden = true;
    document.getElementById("finished").hidden = false;
    document.getElementById("finishedTitle").textContent = this.t(titleKey);
    document.getElementById("finishedText").textContent = this.t(textKey);
    const shown = document.getElementById("finishedPath");
    shown.textContent = path || "";
    shown.hidden = !path;
  },

  // --- start -------------------------------------------------------------------
  start() {
    this.setBase("viewer", ["../html/css/main.css", "css/viewer.css"]);
    this.readConfig();
    try {
      this.session = JSON.parse(hostCall("getSessionData", ["session"], "") || "null");
    } catch (error) {
      this.log("App Error", "session: " + error);
    }
    this.applyTexts("viewer", [String(this.user().lang || "ko"), "ko"]);
    const user = this.user();
    document.getElementById("who").textContent =
      (user.name || "") + " (" + (user.suno || "") + ") / " + this.t("seatNo", this.config.seatNo);
    try {
      Object.assign(this.state, JSON.parse(hostCall("loadData", [String(user.implPlanId || ""), String(user.suno || "")], "") || "{}"));
    } catch (error) {
      this.log("App Error", "data.sav: " + error);
    }
    this.readPaper();
    document.getElementById("examTitle").textContent = this.paper.title || "Examora";
    if (this.state.remainSec === null || this.state.remainSec === undefined) this.state.remainSec = Number(this.paper.timeSec) || 0;
    const volume = Number(hostCall("getMasterVolume", [], 50));
    document.getElementById("volume").value = volume;
    this.setLink(Boolean(hostCall("isConnected", [], false)));
    this.log("App Event", "question viewer opened: " + this.paper.questions.length + " questions");

    if (this.state.submitted) {
      this.finish();
      return;
    }
    if (!this.paper.questions.length) {
      // No exam without its paper: the main page fetches it again for a known
      // examinee and tells the proctor's PC; the time left stays saved.
      this.log("App Error", "the question paper is missing or unreadable");
      this.showEnd("noPaperTitle", "noPaperText");
      if (user.implPlanId) {
        this.state.paper = false;
        this.save();
        hostCall("navigatePath", ["html/index.html"]);
      }
      return;
    }
    this.buildNumbers();
    this.showQuestion(Math.min(Number(this.state.current) || 0, Math.max(0, this.paper.questions.length - 1)));
    if (this.state.stateCd < "05") this.state.stateCd = "05";
    this.save();
    this.sendState();
    this.showTime();
    this.startClock();
    if (!this.offline() && !this.connected) this.connect();
    if (this.state.pendingSubmit) this.submit();
    // The proctor's packets that reached the main page while it was opening
    // this one.
    const carried = takeCarriedPackets();
    for (const packet of carried) onPacketReceived(packet);
  },
});

document.addEventListener("DOMContentLoaded", () => Viewer.start());
