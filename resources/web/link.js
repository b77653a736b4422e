// The phone's side of the link, for the page: the frames the phone sends,
// the PC's 1024-byte blocks cut back into frames, stop-and-wait (one frame
// and the flush frame, then wait for the acknowledgement), and the
// WebSocket with pairing and its device token.

export const BLOCK = 1024;
const ACK = 37;
const FLUSH = 34;
const TOKEN_KEY = "telvanta.token";
const NAME_KEY = "telvanta.name";

function marker(number) {
  return [84, 86, 75, 48 + Math.floor(number / 10), 48 + (number % 10)];
}

export function systemFrame(command, param = 0, param2 = 0) {
  return Uint8Array.from([...marker(1), command, param, param2, ...marker(2)]);
}

export function commandFrame(prog, key, param = 5, modifier = 0) {
  return Uint8Array.from([...marker(3), prog, key, param, modifier ? 1 : 0, ...marker(4)]);
}

// The PC decodes each UTF-16 unit by itself (one to three bytes), so the
// text is encoded the same way; a character outside the basic plane is two
// units of three bytes each.
export function encodeUnits(text, maxBytes) {
  const bytes = [];
  for (let i = 0; i < text.length; i++) {
    const u = text.charCodeAt(i);
    const piece = u < 0x80 ? [u]
      : u < 0x800 ? [0xc0 | (u >> 6), 0x80 | (u & 0x3f)]
      : [0xe0 | (u >> 12), 0x80 | ((u >> 6) & 0x3f), 0x80 | (u & 0x3f)];
    if (bytes.length + piece.length > maxBytes) break;
    bytes.push(...piece);
  }
  return bytes;
}

export function decodeUnits(bytes) {
  let text = "";
  for (let i = 0; i < bytes.length;) {
    const b = bytes[i];
    if (b === 0) break;
    if ((b & 0xe0) === 0xe0 && i + 2 < bytes.length) {
      text += String.fromCharCode(((b & 0x0f) << 12) | ((bytes[i + 1] & 0x3f) << 6) | (bytes[i + 2] & 0x3f));
      i += 3;
    } else if ((b & 0xc0) === 0xc0 && i + 1 < bytes.length) {
      text += String.fromCharCode(((b & 0x1f) << 6) | (bytes[i + 1] & 0x3f));
      i += 2;
    } else {
      text += String.fromCharCode(b);
      i += 1;
    }
  }
  return text;
}

// The longest text a text frame carries: its zero byte lies within offsets 6 to 131.
export const MAX_TEXT_BYTES = 125;

export function textFrame(target, text) {
  const bytes = encodeUnits(text, MAX_TEXT_BYTES);
  return Uint8Array.from([...marker(9), target, ...bytes, 0, ...marker(10)]);
}

const FRAME_SIZES = { 1: 13, 5: 43, 7: 45, 9: 137, 11: BLOCK, 13: 147 };

// The frames of one block: each starts where the one before ended.
export function cutBlock(block) {
  const frames = [];
  let at = 0;
  while (at + 5 <= block.length && block[at] === 84 && block[at + 1] === 86 && block[at + 2] === 75) {
    const number = (block[at + 3] - 48) * 10 + (block[at + 4] - 48);
    const size = FRAME_SIZES[number];
    if (!size || at + size > block.length) break;
    frames.push({ kind: number, bytes: block.subarray(at, at + size) });
    at += size;
  }
  return frames;
}

export function isSystem(frame, code) {
  return frame.kind === 1 && frame.bytes[5] === code;
}

// The text field of a frame: `width` bytes from `offset`, up to a zero.
export function textField(frame, offset, width) {
  const field = frame.bytes.subarray(offset, offset + width);
  const end = field.indexOf(0);
  return decodeUnits(end < 0 ? field : field.subarray(0, end));
}

export class PhoneLink extends EventTarget {
  constructor(url) {
    super();
    this.url = url;
    this.ws = null;
    this.queue = [];
    this.waiting = null;
    this.state = "closed";
    this.retryMs = 500;
    this.wanted = false;
    this.pairCode = null;
  }

  get token() { return localStorage.getItem(TOKEN_KEY); }
  get deviceName() { return localStorage.getItem(NAME_KEY) || ""; }

  setState(state, detail = {}) {
    this.state = state;
    this.dispatchEvent(new CustomEvent("state", { detail: { state, ...detail } }));
  }

  // Opens the connection: with the token when the browser has one, else
  // with `pairCode`; without either the page asks for the code.
  open(pairCode = null, name = null) {
    this.pairCode = pairCode;
    if (name) localStorage.setItem(NAME_KEY, name);
    this.wanted = true;
    if (this.ws) { this.ws.onclose = null; this.ws.close(); }
    if (!this.token && !pairCode) { this.setState("need-code"); return; }
    this.setState("connecting");
    const ws = new WebSocket(this.url, "telvanta");
    ws.binaryType = "arraybuffer";
    this.ws = ws;
    ws.onopen = () => {
      if (this.pairCode) ws.send(["pair", this.pairCode, this.deviceName || "Phone"].join("\n"));
      else ws.send(["token", this.token].join("\n"));
    };
    ws.onmessage = (event) => this.onMessage(event.data);
    ws.onclose = (event) => this.onClose(event.code);
    this.sawDisconnect = false;
  }

  onMessage(data) {
    if (typeof data === "string") {
      const lines = data.split("\n");
      if (lines[0] === "paired") {
        localStorage.setItem(TOKEN_KEY, lines[1]);
        localStorage.setItem(NAME_KEY, lines[2]);
        this.pairCode = null;
        this.connected(lines[2]);
      } else if (lines[0] === "welcome") {
        this.connected(lines[1]);
      } else if (lines[0] === "refused") {
        if (lines[1] === "unknown device") localStorage.removeItem(TOKEN_KEY);
        this.pairCode = null;
        this.wanted = false;
        this.setState("refused", { reason: lines[1], seconds: Number(lines[2] || 0) });
        this.ws.close();
      }
      return;
    }
    const frames = cutBlock(new Uint8Array(data));
    if (this.waiting) {
      this.waiting.frames.push(...frames);
      if (frames.some((f) => isSystem(f, ACK))) {
        const done = this.waiting;
        this.waiting = null;
        clearTimeout(done.timer);
        done.resolve(done.frames);
        this.next();
      }
      return;
    }
    for (const frame of frames) {
      if (isSystem(frame, 5)) this.sawDisconnect = true;
    }
  }

  connected(name) {
    this.retryMs = 500;
    this.setState("connected", { name });
  }

  onClose(code) {
    this.ws = null;
    // The PC's disconnect notice and an orderly close: another phone has
    // the link, or it was stopped. Taking it back is the user's choice,
    // else two phones would take it from each other for ever. A program
    // that ends says it is going away, and is waited for.
    if (this.sawDisconnect && code === 1000) this.wanted = false;
    if (this.waiting) {
      clearTimeout(this.waiting.timer);
      this.waiting.reject(new Error("the connection ended"));
      this.waiting = null;
    }
    for (const item of this.queue.splice(0)) item.reject(new Error("the connection ended"));
    if (!this.wanted || !this.token) {
      if (this.state !== "refused") this.setState(this.token ? "away" : "need-code");
      return;
    }
    // The program may be restarting: try again, less often as it stays away.
    this.setState("reconnecting");
    setTimeout(() => { if (this.wanted && !this.ws) this.open(); }, this.retryMs);
    this.retryMs = Math.min(this.retryMs * 2, 4000);
  }

  forget() {
    localStorage.removeItem(TOKEN_KEY);
    this.wanted = false;
    if (this.ws) this.ws.close();
  }

  // Sends the frame with the flush frame and resolves with the PC's frames
  // up to and including the acknowledgement. One request at a time.
  request(frame, timeoutMs = 5000) {
    return new Promise((resolve, reject) => {
      this.queue.push({ frame, resolve, reject, timeoutMs, frames: [] });
      if (!this.waiting) this.next();
    });
  }

  next() {
    if (this.waiting || this.queue.length === 0) return;
    if (!this.ws || this.ws.readyState !== WebSocket.OPEN || this.state !== "connected") {
      for (const item of this.queue.splice(0)) item.reject(new Error("not connected"));
      return;
    }
    const item = this.queue.shift();
    const message = new Uint8Array(item.frame.length + 13);
    message.set(item.frame, 0);
    message.set(systemFrame(FLUSH), item.frame.length);
    item.timer = setTimeout(() => {
      if (this.waiting !== item) return;
      this.waiting = null;
      item.reject(new Error("no answer"));
      this.next();
    }, item.timeoutMs);
    this.waiting = item;
    this.ws.send(message);
  }
}
