// The page of "pinpad-sim --web". Everything the PC or the simulator says is
// put on the page as text (textContent), never as markup.
"use strict";

const token = new URLSearchParams(location.search).get("token") || "";
const $ = (id) => document.getElementById(id);
const SVG = "http://www.w3.org/2000/svg";

const displays = {
  waiting: "WAITING FOR THE PC",
  card: "INSERT CARD",
  pin: "ENTER PIN",
  connecting: "CONNECTING…",
  printing: "PRINTING…",
  approved: "APPROVED",
  declined: "DECLINED",
  cancelled: "CANCELLED",
  silent: "…",
  reboot: "REBOOTING…",
  dropped: "LINE DROPPED",
};

let state = null;
let chequeEdited = false;
let chequeFor = "";
let pictureShown = "";
let rows = [];
let lanes = [];

function withToken(path) {
  return path + (path.includes("?") ? "&" : "?") + "token=" + encodeURIComponent(token);
}

function showError(text) {
  const e = $("error");
  e.textContent = text;
  e.hidden = !text;
}

async function post(path, fields) {
  const body = new URLSearchParams(fields);
  try {
    const r = await fetch(path, {
      method: "POST",
      headers: { "X-Pinpad-Token": token, "Content-Type": "application/x-www-form-urlencoded" },
      body,
    });
    const answer = await r.json().catch(() => ({ ok: false, why: "HTTP " + r.status }));
    if (!answer.ok) showError(answer.why || "refused");
    return answer;
  } catch (err) {
    showError("pinpad-sim does not answer: " + err);
    return { ok: false };
  }
}

function act(action, fields = {}) {
  showError("");
  return post("/act", Object.assign({ action }, fields));
}

// --- the state -----------------------------------------------------------

function setList(ul, items) {
  ul.replaceChildren(...items.map((t) => {
    const li = document.createElement("li");
    li.textContent = t;
    return li;
  }));
}

function defaultCheque(s) {
  const r = s.request;
  return "[b]ОПЛАТА\nСумма: " + r.amount + " RUB\nКарта: " + $("card").value + "\n[b]ОДОБРЕНО\n";
}

function render(s) {
  state = s;
  const link = $("link");
  link.textContent = s.link ? "PC connected" : "PC not connected";
  link.className = "badge " + (s.link ? "up" : "down");
  const help = $("link-help");
  help.hidden = s.link;
  help.textContent = s.protocol === "ttk"
    ? "The PC has not connected yet: set PinpadIPAddr and PinpadIPPort in molvex's pinpad.ini to pinpad-sim's port and let the POS run molvex."
    : "The PC has not opened the line yet: set ComPort=9, Speed=115200 and NewProtocol=1 in the pinpad.ini of molvex's folder" +
      (s.folder ? " (" + s.folder + ")" : "") + " and let the POS run molvex.";

  $("display").textContent = displays[s.display] || s.display;
  $("display").className = "display " + s.display;
  const r = s.request;
  $("req-op").textContent = r ? r.name + " (" + r.op + ")" : "–";
  $("req-amount").textContent = r ? r.amount + (r.currency ? " (currency " + r.currency + ")" : " (the PIN pad's own currency)") : "–";
  $("req-id").textContent = r ? r.requestId || "none" : "–";
  $("req-card").textContent = r ? (r.card ? "present (track 2)" : "none: the card is read at the PIN pad") : "–";

  const open = r && !s.answered && !s.busy;
  for (const b of document.querySelectorAll("[data-needs=request]")) b.disabled = !open;
  $("cancel").disabled = !open || s.protocol === "ttk";
  $("fault-reboot").disabled = !open || s.protocol === "ttk";
  $("screen-send").disabled = s.busy || s.protocol === "ttk";

  const select = $("decline-code");
  if (select.options.length === 0) {
    for (const d of s.declineCodes) {
      const o = document.createElement("option");
      o.value = d.code;
      o.textContent = d.code + " " + d.text + " (result " + d.result + ")";
      select.append(o);
    }
  }
  const key = r ? r.requestId + "/" + r.line : "";
  if (r && key !== chequeFor) {
    chequeFor = key;
    chequeEdited = false;
    $("saved").textContent = "";
  }
  if (r && !chequeEdited) $("cheque-text").value = defaultCheque(s);

  $("pc-cheque").textContent = s.cheque || "(no cheque in molvex's folder yet)";
  $("pc-response").textContent = s.response || "(no response file yet)";
  $("steps").textContent = s.steps.join("\n");
  setList($("transcript"), s.transcript);
  setList($("screen-replies"), s.transcript.filter((t) => t.startsWith("screen")));
  showError(s.error ? "The last step failed: " + s.error : $("error").textContent);

  const img = $("picture");
  img.hidden = !s.picture;
  if (s.picture && s.pictureStamp !== pictureShown) {
    pictureShown = s.pictureStamp;
    img.src = withToken("/picture?v=" + encodeURIComponent(s.pictureStamp));
  }
  $("sig-note").textContent = s.picture
    ? "The picture molvex wrote:"
    : s.signature && s.protocol === "ttk" && !s.answered
      ? "The signature goes to the PC with the final answer."
      : "The picture molvex wrote shows here once it has written one" + (s.folder ? "." : " (start pinpad-sim with --folder, molvex's folder).");
}

// --- the live line -------------------------------------------------------

function arrowRow(row) {
  const svg = document.createElementNS(SVG, "svg");
  svg.setAttribute("width", "480");
  svg.setAttribute("height", "30");
  svg.setAttribute("viewBox", "0 0 480 30");
  for (const x of lanes) {
    const l = document.createElementNS(SVG, "line");
    for (const [k, v] of [["class", "life"], ["x1", x], ["y1", 0], ["x2", x], ["y2", 30]]) l.setAttribute(k, v);
    svg.append(l);
  }
  const a = row.fx, b = row.tx;
  if (a >= 0 && b >= 0 && a !== b) {
    const y = 21, tip = b > a ? b - 2 : b + 2, back = b > a ? tip - 8 : tip + 8;
    const l = document.createElementNS(SVG, "line");
    for (const [k, v] of [["class", row.stroke], ["x1", a], ["y1", y], ["x2", back], ["y2", y]]) l.setAttribute(k, v);
    const head = document.createElementNS(SVG, "polygon");
    head.setAttribute("class", row.stroke + "head");
    head.setAttribute("points", `${tip},${y} ${back},${y - 4} ${back},${y + 4}`);
    const t = document.createElementNS(SVG, "text");
    t.setAttribute("x", (a + b) / 2);
    t.setAttribute("y", 14);
    t.setAttribute("text-anchor", "middle");
    t.textContent = row.label;
    svg.append(l, head, t);
  } else if (a >= 0) {
    const c = document.createElementNS(SVG, "circle");
    for (const [k, v] of [["class", row.stroke === "bad" ? "baddot" : "dot"], ["cx", a], ["cy", 15], ["r", 4]]) c.setAttribute(k, v);
    svg.append(c);
  }
  return svg;
}

function traceRow(row) {
  const tr = document.createElement("tr");
  tr.className = "row " + row.cls + (row.damaged ? " damaged" : "") + (row.shown ? "" : " frame");
  const cells = [row.t, "+" + row.gap + " ms", null, row.text];
  cells.forEach((text, i) => {
    const td = document.createElement("td");
    td.className = ["t", "g", "d", "x"][i];
    if (text === null) td.append(arrowRow(row));
    else td.textContent = text;
    tr.append(td);
  });
  return tr;
}

function renderTrace(update) {
  const body = $("trace-body");
  if (update.lanes) lanes = update.lanes;
  rows = rows.slice(0, update.from).concat(update.rows);
  while (body.children.length > update.from) body.lastElementChild.remove();
  for (const row of update.rows) body.append(traceRow(row));
  body.classList.toggle("all", $("show-frames").checked);
  const scroll = body.closest(".scroll");
  scroll.scrollTop = scroll.scrollHeight;
}

function listen() {
  const events = new EventSource(withToken("/events"));
  events.addEventListener("state", (e) => render(JSON.parse(e.data)));
  events.addEventListener("trace", (e) => renderTrace(JSON.parse(e.data)));
  events.onerror = () => {
    $("link").textContent = "pinpad-sim not reachable";
    $("link").className = "badge down";
  };
}

// --- the signature pad ---------------------------------------------------

const pad = { points: [], down: false };

function padPoint(e) {
  const c = $("sig-canvas");
  const box = c.getBoundingClientRect();
  const x = Math.round(((e.clientX - box.left) * c.width) / box.width);
  const y = Math.round(((e.clientY - box.top) * c.height) / box.height);
  return [Math.max(0, Math.min(254, x)), Math.max(0, Math.min(c.height - 1, y))];
}

function drawPad() {
  const c = $("sig-canvas");
  const g = c.getContext("2d");
  g.fillStyle = "#fff";
  g.fillRect(0, 0, c.width, c.height);
  g.strokeStyle = "#123";
  g.lineWidth = 2;
  g.lineCap = "round";
  let last = null;
  for (const p of pad.points) {
    if (p === null) {
      last = null;
      continue;
    }
    g.beginPath();
    if (last) {
      g.moveTo(last[0], last[1]);
      g.lineTo(p[0], p[1]);
    } else {
      g.arc(p[0], p[1], 1, 0, 2 * Math.PI);
    }
    g.stroke();
    last = p;
  }
}

function setupPad() {
  const c = $("sig-canvas");
  c.addEventListener("pointerdown", (e) => {
    e.preventDefault();
    c.setPointerCapture(e.pointerId);
    if (pad.points.length) pad.points.push(null);
    pad.points.push(padPoint(e));
    pad.down = true;
    drawPad();
  });
  c.addEventListener("pointermove", (e) => {
    if (!pad.down) return;
    const p = padPoint(e);
    const last = pad.points[pad.points.length - 1];
    if (!last || last[0] !== p[0] || last[1] !== p[1]) pad.points.push(p);
    drawPad();
  });
  const up = () => { pad.down = false; };
  c.addEventListener("pointerup", up);
  c.addEventListener("pointercancel", up);
  $("sig-clear").addEventListener("click", () => { pad.points = []; drawPad(); });
  $("sig-sample").addEventListener("click", () => {
    pad.points = [];
    for (let i = 0; i <= 40; i++) pad.points.push([20 + i * 5, Math.round(90 - 40 * Math.sin(i / 4))]);
    drawPad();
  });
  $("sig-send").addEventListener("click", () => {
    const text = pad.points.map((p) => (p === null ? "-" : p[0] + "," + p[1])).join(" ");
    if (!text) {
      showError("Draw a signature first.");
      return;
    }
    act("signature", { points: text });
  });
  drawPad();
}

// --- the buttons ---------------------------------------------------------

function setup() {
  if (!token) showError("This address has no token: open the address pinpad-sim printed, with its ?token=... part.");
  const approveFields = ["auth", "rrn", "card", "card-name", "message"];
  $("approve").addEventListener("click", () => {
    const fields = {};
    for (const id of approveFields) fields[id] = $(id).value;
    act("approve", fields);
  });
  $("decline").addEventListener("click", () => act("decline", { code: $("decline-code").value }));
  $("cancel").addEventListener("click", () => act("cancel"));
  $("silent").addEventListener("click", () => act("silent"));
  $("fault-damaged").addEventListener("click", () => act("fault", { kind: "damaged" }));
  $("fault-drop").addEventListener("click", () => act("fault", { kind: "drop" }));
  $("fault-reboot").addEventListener("click", () => act("fault", { kind: "reboot" }));
  $("cheque-text").addEventListener("input", () => { chequeEdited = true; });
  $("print").addEventListener("click", () => act("print", { text: $("cheque-text").value }));
  $("screen-send").addEventListener("click", () => act("screen", {
    number: $("screen-number").value,
    timeout: $("screen-timeout").value,
    "param-id": $("param-id").value,
    "param-flags": $("param-flags").value,
    "param-text": $("param-text").value,
  }));
  $("save").addEventListener("click", async () => {
    const answer = await post("/save", {});
    $("saved").textContent = answer.ok ? "Saved as " + answer.path : "";
  });
  $("case-link").href = withToken("/case");
  $("trace-link").href = withToken("/trace.log");
  $("show-frames").addEventListener("change", () => {
    $("trace-body").classList.toggle("all", $("show-frames").checked);
  });
  setupPad();
  listen();
}

document.addEventListener("DOMContentLoaded", setup);
