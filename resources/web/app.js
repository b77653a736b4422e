// The web phone's screens: pairing, the program list, a program's keys with
// text and the touch pad, the media remote and the timed shutdown.

import { PhoneLink, commandFrame, systemFrame, textFrame, textField, isSystem } from "./link.js";

const SYSTEM = 1;
const MEDIA_ID = 202;
const MEDIA_NAME = "Winamp [Plugin]";
const KEEP_ALIVE_MS = 5000;
const KEY_LABELS = ["1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "*", "#", "Up", "Down", "Left", "Right", "OK", "C"];
const KEYPAD = [1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 10, 12];
// Up, then Left OK Right, then Down and C.
const NAVPAD = [[0, 13, 0], [15, 17, 16], [0, 14, 18]];
const MOUSE = { up: 13, down: 14, left: 15, right: 16, click: 17, stop: 32 };

const $ = (id) => document.getElementById(id);
const socketUrl = `${location.protocol === "https:" ? "wss" : "ws"}://${location.host}/`;
const link = new PhoneLink(socketUrl);

const state = {
  programs: [],
  icons: new Map(),
  current: null,
  descriptions: [[], []],
  modifier: false,
  keepAlive: null,
  countdownEnd: 0,
  countdownTimer: null,
};

function show(screen, title, program = null) {
  for (const section of document.querySelectorAll("main > section")) section.hidden = section.id !== screen;
  $("title").textContent = title;
  document.title = title === "Telvanta" ? "Telvanta" : `${title} - Telvanta`;
  $("back").hidden = !["keys-screen", "media-screen", "shutdown-screen"].includes(screen);
  const icon = $("title-icon");
  icon.hidden = !(program && state.icons.get(program.id));
  if (!icon.hidden) drawIcon(icon, state.icons.get(program.id));
}

function say(text) {
  $("status").textContent = text;
}

// Icons come as rows of blue, green, red bytes, top row first.
function drawIcon(canvas, icon) {
  canvas.width = icon.side;
  canvas.height = icon.side;
  const context = canvas.getContext("2d");
  const image = context.createImageData(icon.side, icon.side);
  for (let p = 0; p < icon.side * icon.side; p++) {
    image.data[p * 4] = icon.bytes[p * 3 + 2];
    image.data[p * 4 + 1] = icon.bytes[p * 3 + 1];
    image.data[p * 4 + 2] = icon.bytes[p * 3];
    image.data[p * 4 + 3] = 255;
  }
  context.putImageData(image, 0, 0);
}

// The icon pictures of a reply: a frame 15 or 18 names the program, the icon
// data frames after it carry its picture.
function takeIcons(frames, side) {
  const icons = new Map();
  let owner = null;
  let bytes = [];
  const finish = () => {
    if (owner !== null && bytes.length >= side * side * 3) icons.set(owner, { side, bytes: bytes.slice(0, side * side * 3) });
    owner = null;
    bytes = [];
  };
  for (const frame of frames) {
    if (isSystem(frame, 15) || isSystem(frame, 18)) {
      finish();
      if (frame.bytes[7] === 0xff) owner = frame.bytes[6];
    } else if (frame.kind === 11 && owner !== null) {
      const count = frame.bytes[6] | (frame.bytes[7] << 8);
      bytes.push(...frame.bytes.subarray(8, 8 + Math.min(count, 1011)));
    }
  }
  finish();
  return icons;
}

async function loadPrograms() {
  const list = await link.request(systemFrame(1));
  state.programs = [{ id: SYSTEM, name: "System" }];
  for (const frame of list) {
    if (frame.kind === 5) state.programs.push({ id: frame.bytes[5], name: textField(frame, 6, 32) });
  }
  try {
    state.icons = takeIcons(await link.request(systemFrame(14), 15000), 16);
  } catch {
    state.icons = new Map();
  }
  renderPrograms();
}

function isMedia(program) {
  return program.id === MEDIA_ID && program.name === MEDIA_NAME;
}

function renderPrograms() {
  const list = $("program-list");
  list.replaceChildren();
  for (const program of state.programs) {
    const item = document.createElement("li");
    const button = document.createElement("button");
    button.className = "program";
    const label = program.id === SYSTEM ? "System keys" : isMedia(program) ? "Media remote" : program.name;
    button.setAttribute("aria-label", label);
    const canvas = document.createElement("canvas");
    canvas.setAttribute("aria-hidden", "true");
    const icon = state.icons.get(program.id);
    if (icon) drawIcon(canvas, icon); else canvas.className = "no-icon";
    const name = document.createElement("span");
    name.textContent = label;
    button.append(canvas, name);
    button.addEventListener("click", () => (isMedia(program) ? openMedia(program) : openProgram(program)));
    item.append(button);
    list.append(item);
  }
  show("programs-screen", "Telvanta");
}

async function openProgram(program) {
  state.current = program;
  state.descriptions = [[], []];
  renderKeys();
  show("keys-screen", program.id === SYSTEM ? "System keys" : program.name, program);
  try {
    if (program.id !== SYSTEM) await link.request(systemFrame(13, program.id, 0));
    const frames = await link.request(systemFrame(7, program.id));
    let n = 0;
    for (const frame of frames) {
      if (frame.kind !== 7) continue;
      state.descriptions[n < 18 ? 0 : 1][frame.bytes[6] - 1] = textField(frame, 7, 32);
      n++;
    }
    renderKeys();
  } catch (error) {
    say(`No answer from the PC: ${error.message}`);
  }
}

function keyButton(key) {
  const button = document.createElement("button");
  button.className = "key";
  // The name a screen reader reads is what the key shows: its description
  // first, then the key itself ("Enter 2"), or the key alone.
  const description = document.createElement("span");
  description.className = "description";
  description.textContent = state.descriptions[state.modifier ? 1 : 0][key - 1] || "";
  const face = document.createElement("span");
  face.className = "face";
  face.textContent = KEY_LABELS[key - 1];
  button.append(description, " ", face);
  button.addEventListener("click", () => pressKey(key));
  return button;
}

function renderKeys() {
  $("keypad").replaceChildren(...KEYPAD.map(keyButton));
  const nav = $("navpad");
  nav.replaceChildren();
  for (const row of NAVPAD) {
    for (const key of row) {
      if (key) nav.append(keyButton(key));
      else nav.append(Object.assign(document.createElement("span"), { className: "gap" }));
    }
  }
}

async function pressKey(key) {
  if (!state.current) return;
  try {
    await link.request(commandFrame(state.current.id, key, 5, state.modifier));
  } catch (error) {
    say(`The key did not reach the PC: ${error.message}`);
  }
}

$("modifier").addEventListener("click", () => {
  state.modifier = !state.modifier;
  $("modifier").setAttribute("aria-pressed", String(state.modifier));
  renderKeys();
});

$("text-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  const input = $("text-input");
  if (!input.value || !state.current) return;
  const target = state.current.id === SYSTEM ? 1 : state.current.id;
  try {
    await link.request(textFrame(target, input.value));
    input.value = "";
  } catch (error) {
    say(`The text did not reach the PC: ${error.message}`);
  }
});

// The touch pad drives the system's mouse keys: one step per request, in
// the direction the finger went furthest, and the stop when it lifts.
function setupTouchpad() {
  const pad = $("touchpad");
  let last = null;
  let moved = false;
  let busy = false;
  let dx = 0;
  let dy = 0;
  const step = async () => {
    if (busy || (Math.abs(dx) < 4 && Math.abs(dy) < 4)) return;
    busy = true;
    const horizontal = Math.abs(dx) >= Math.abs(dy);
    const distance = Math.abs(horizontal ? dx : dy);
    const key = horizontal ? (dx > 0 ? MOUSE.right : MOUSE.left) : (dy > 0 ? MOUSE.down : MOUSE.up);
    if (horizontal) dx = 0; else dy = 0;
    try {
      await link.request(commandFrame(SYSTEM, key, Math.min(50, Math.max(1, Math.round(distance / 4))), 0));
    } catch { /* a lost step is not worth a message */ }
    busy = false;
    step();
  };
  pad.addEventListener("pointerdown", (event) => {
    pad.setPointerCapture(event.pointerId);
    last = { x: event.clientX, y: event.clientY };
    moved = false;
    dx = dy = 0;
  });
  pad.addEventListener("pointermove", (event) => {
    if (!last) return;
    dx += event.clientX - last.x;
    dy += event.clientY - last.y;
    last = { x: event.clientX, y: event.clientY };
    if (Math.abs(dx) + Math.abs(dy) > 6) moved = true;
    step();
  });
  pad.addEventListener("pointerup", () => {
    last = null;
    if (!moved) link.request(commandFrame(SYSTEM, MOUSE.click, 5, 0)).catch(() => {});
    else link.request(systemFrame(MOUSE.stop)).catch(() => {});
  });
  pad.addEventListener("keydown", (event) => {
    const keys = { ArrowUp: MOUSE.up, ArrowDown: MOUSE.down, ArrowLeft: MOUSE.left, ArrowRight: MOUSE.right, Enter: MOUSE.click };
    if (!(event.key in keys)) return;
    event.preventDefault();
    link.request(commandFrame(SYSTEM, keys[event.key], 5, 0)).then(() => link.request(systemFrame(MOUSE.stop))).catch(() => {});
  });
  $("left-click").addEventListener("click", () => link.request(commandFrame(SYSTEM, MOUSE.click, 5, 0)).catch(() => {}));
  $("right-click").addEventListener("click", () => link.request(commandFrame(SYSTEM, MOUSE.click, 5, 1)).catch(() => {}));
}

// The media remote: the plug-in's commands, its answers in plug-in reply frames.
function openMedia(program) {
  state.current = program;
  show("media-screen", "Media remote", program);
  refreshMedia();
}

async function refreshMedia() {
  try {
    const frames = await link.request(commandFrame(MEDIA_ID, 30, 0, 0));
    const reply = frames.find((f) => f.kind === 13);
    $("media-title").textContent = reply && reply.bytes[14] !== 0xff ? textField(reply, 14, 128) : "Nothing is playing.";
  } catch {
    $("media-title").textContent = "The player does not answer.";
  }
}

for (const button of document.querySelectorAll("[data-media]")) {
  button.addEventListener("click", async () => {
    const command = Number(button.dataset.media);
    try {
      const frames = await link.request(commandFrame(MEDIA_ID, command, 0, 0));
      const reply = frames.find((f) => f.kind === 13 && f.bytes[5] === command);
      if (reply && (command === 14 || command === 16) && reply.bytes[7] !== 0xff) $("media-volume").textContent = String(reply.bytes[7]);
      refreshMedia();
    } catch (error) {
      say(`The player did not answer: ${error.message}`);
    }
  });
}

// The timed shutdown: set in units of two seconds, counted down here and
// put right from the PC's answer whenever the screen opens.
function formatCountdown(seconds) {
  const pad = (n) => String(n).padStart(2, "0");
  return `${pad(Math.floor(seconds / 3600))}:${pad(Math.floor((seconds % 3600) / 60))}:${pad(seconds % 60)}`;
}

function showCountdown() {
  clearInterval(state.countdownTimer);
  const tick = () => {
    const left = Math.max(0, Math.round((state.countdownEnd - Date.now()) / 1000));
    $("countdown").textContent = state.countdownEnd ? `Shutdown in ${formatCountdown(left)}` : "No shutdown is planned.";
  };
  tick();
  if (state.countdownEnd) state.countdownTimer = setInterval(tick, 1000);
}

async function openShutdown() {
  show("shutdown-screen", "Timed shutdown");
  try {
    const running = (await link.request(systemFrame(33))).find((f) => isSystem(f, 33));
    if (running && running.bytes[6] === 1) {
      const left = (await link.request(systemFrame(31))).find((f) => isSystem(f, 31));
      // The PC says hours and minutes; a countdown already known here is more exact.
      const pcSeconds = left ? left.bytes[6] * 3600 + left.bytes[7] * 60 : 0;
      const here = Math.round((state.countdownEnd - Date.now()) / 1000);
      if (!state.countdownEnd || Math.abs(here - pcSeconds) > 60) state.countdownEnd = Date.now() + pcSeconds * 1000;
    } else {
      state.countdownEnd = 0;
    }
  } catch { /* shown as it was */ }
  showCountdown();
}

$("shutdown-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  const minutes = Math.min(2184, Math.max(1, Number($("shutdown-minutes").value) || 1));
  const units = minutes * 30;
  try {
    await link.request(systemFrame(29, units & 0xff, units >> 8));
    state.countdownEnd = Date.now() + minutes * 60000;
    showCountdown();
  } catch (error) {
    say(`The PC did not answer: ${error.message}`);
  }
});

$("shutdown-cancel").addEventListener("click", async () => {
  try {
    await link.request(systemFrame(30));
    state.countdownEnd = 0;
    showCountdown();
  } catch (error) {
    say(`The PC did not answer: ${error.message}`);
  }
});

$("open-shutdown").addEventListener("click", openShutdown);
$("back").addEventListener("click", () => {
  state.current = null;
  renderPrograms();
});

// Pairing and the connection.
$("pair-form").addEventListener("submit", (event) => {
  event.preventDefault();
  $("pair-error").textContent = "";
  link.open($("pair-code").value.trim(), $("pair-name").value.trim() || "Phone");
});
$("reconnect").addEventListener("click", () => link.open());

link.addEventListener("state", async (event) => {
  const { state: now, name, reason, seconds } = event.detail;
  clearInterval(state.keepAlive);
  if (now === "need-code") {
    say("");
    show("pair-screen", "Telvanta");
  } else if (now === "refused") {
    const text = reason === "wrong code" ? "That code is not right, or it is no longer valid. Ask the PC for a new one."
      : reason === "paused" ? `Too many wrong codes. Try again in ${seconds} seconds.`
      : "This phone is no longer paired. Enter a new code.";
    say("");
    $("pair-code").value = "";
    show("pair-screen", "Telvanta");
    $("pair-error").textContent = text;
  } else if (now === "connecting") {
    say("Connecting...");
  } else if (now === "reconnecting") {
    say("The PC is not there; trying again...");
  } else if (now === "away") {
    say("");
    $("away-text").textContent = "The PC gave the link to another phone, or the link was stopped.";
    show("away-screen", "Telvanta");
  } else if (now === "connected") {
    say(`Connected as ${name}`);
    try {
      await link.request(systemFrame(4));
      state.keepAlive = setInterval(() => {
        if (link.queue.length === 0 && !link.waiting) link.request(systemFrame(6)).catch(() => {});
      }, KEEP_ALIVE_MS);
      await loadPrograms();
    } catch (error) {
      say(`No answer from the PC: ${error.message}`);
    }
  }
});

setupTouchpad();
const pair = /(?:^|[#&])pair=(\d+)/.exec(location.hash);
if (pair) {
  // The code came in the address (the QR code): pair at once, and keep it
  // out of the history.
  history.replaceState(null, "", location.pathname);
  link.open(pair[1], $("pair-name").value || "Phone");
} else {
  link.open();
}
