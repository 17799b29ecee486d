// Loads a web page in headless Chromium at a desktop and at a phone screen size and reports what
// a visitor would run into: uncaught exceptions, console errors, the page's own files that did
// not load, and a page that shows nothing at all.
//
//   node browser-check.mjs <browser executable> <absolute path of the page>
//
// The page's folder is served on 127.0.0.1 (ES modules and fetch do not work over file://), and
// nothing outside that folder is ever served. The report goes to standard output; the most
// useful part, the summary, comes last because callers keep the tail of long output.
//
// Exit codes: 0 the page loaded without errors at both sizes, 1 the page has errors (or hung),
// 2 the check could not run (bad arguments, the browser would not start). The check keeps to
// its own overall deadline and always leaves the browser stopped and its profile removed.
//
// Node.js 20 and its standard library only: there is no WebSocket client in Node 20, so the
// small part of RFC 6455 that the DevTools protocol needs is written out below.

import { spawn } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { EventEmitter } from 'node:events';
import * as fs from 'node:fs';
import * as http from 'node:http';
import * as os from 'node:os';
import * as path from 'node:path';
import { fileURLToPath } from 'node:url';
import { inflateSync } from 'node:zlib';

// Callers give the check 35 s; this leaves room to stop the browser and still answer in time.
const DEADLINE_MS = positiveNumber(process.env.TARQ_BROWSER_CHECK_DEADLINE_MS) ?? 28000;
const STOP_WAIT_MS = 2000;
const LAUNCH_TIMEOUT_MS = 15000;
const COMMAND_TIMEOUT_MS = 10000;
const LOAD_TIMEOUT_MS = 10000;
const SCREENSHOT_TIMEOUT_MS = 5000;
const QUIET_MS = 500; // no request in flight for this long: the page has settled
const SETTLE_LIMIT_MS = 3000;
const BLANK_RECHECK_MS = 500;
const BLANK_PATIENCE_MS = 2000; // fade-ins and late drawing get this long to show something
const MAX_LISTED_ERRORS = 20;
const MAX_MESSAGE_CHARS = 1500;
const MAX_STACK_FRAMES = 5;
const MAX_WS_MESSAGE = 64 * 1024 * 1024;

const SCREENS = [
    { name: 'desktop', width: 1280, height: 800, mobile: false },
    { name: 'phone', width: 390, height: 844, mobile: true },
];

const BROWSER_FLAGS = [
    '--headless',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    // Debian's launcher may load system-wide extensions; their errors are not the page's.
    '--disable-extensions',
    '--remote-debugging-port=0',
];

// Marks every process of one run, including those that detach themselves (the crash handler).
const RUN_MARKER = 'BROWSER_CHECK_PROFILE';
// Names the profile of the run that a watchdog instance of this script clears up after.
const REAPER_PROFILE = 'BROWSER_CHECK_REAP';
const PROFILE_PREFIX = 'browser-check-';

const CONTENT_TYPES = {
    '.html': 'text/html; charset=utf-8',
    '.htm': 'text/html; charset=utf-8',
    '.js': 'text/javascript; charset=utf-8',
    '.mjs': 'text/javascript; charset=utf-8',
    '.cjs': 'text/javascript; charset=utf-8',
    '.css': 'text/css; charset=utf-8',
    '.json': 'application/json; charset=utf-8',
    '.map': 'application/json; charset=utf-8',
    '.webmanifest': 'application/manifest+json',
    '.txt': 'text/plain; charset=utf-8',
    '.md': 'text/markdown; charset=utf-8',
    '.csv': 'text/csv; charset=utf-8',
    '.xml': 'application/xml',
    '.svg': 'image/svg+xml',
    '.png': 'image/png',
    '.jpg': 'image/jpeg',
    '.jpeg': 'image/jpeg',
    '.gif': 'image/gif',
    '.webp': 'image/webp',
    '.avif': 'image/avif',
    '.ico': 'image/x-icon',
    '.bmp': 'image/bmp',
    '.woff': 'font/woff',
    '.woff2': 'font/woff2',
    '.ttf': 'font/ttf',
    '.otf': 'font/otf',
    '.wasm': 'application/wasm',
    '.mp3': 'audio/mpeg',
    '.wav': 'audio/wav',
    '.ogg': 'audio/ogg',
    '.mp4': 'video/mp4',
    '.webm': 'video/webm',
    '.glb': 'model/gltf-binary',
    '.gltf': 'model/gltf+json',
};

function positiveNumber(text) {
    const value = Number(text);
    return text && Number.isFinite(value) && value > 0 ? value : undefined;
}

// The check could not be carried out at all; the page itself was not judged.
class SetupError extends Error {}

// The overall deadline passed (exit code 1: the page is the likely cause) or the process was
// told to stop (exit code 2: nobody judged the page).
class Interrupted extends Error {
    constructor(message, code) {
        super(message);
        this.code = code;
    }
}

function delay(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
}

function withTimeout(promise, ms, message) {
    let timer;
    const timeout = new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(message)), ms);
    });
    return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

function isInside(root, target) {
    const relative = path.relative(root, target);
    const climbs = relative === '..' || relative.startsWith('..' + path.sep);
    return relative === '' || (!climbs && !path.isAbsolute(relative));
}

// ---------------------------------------------------------------------------------------------
// The page's folder over HTTP

// Serves the files under `root` and nothing else: paths that climb out of it, and symbolic
// links that lead out of it, are refused.
function createServer(root) {
    return http.createServer((request, response) => {
        answer(root, request, response).catch(() => {
            if (!response.headersSent) {
                response.writeHead(500);
            }
            response.end();
        });
    });
}

// Listens on a free port of the loopback address and gives the origin to ask.
async function listen(server) {
    await new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(0, '127.0.0.1', resolve);
    });
    return `http://127.0.0.1:${server.address().port}`;
}

async function answer(root, request, response) {
    const refuse = (status) => {
        response.writeHead(status, { 'Content-Type': 'text/plain; charset=utf-8' });
        response.end(`${status} ${http.STATUS_CODES[status]}\n`);
    };
    if (request.method !== 'GET' && request.method !== 'HEAD') {
        return refuse(405);
    }
    let pathname;
    try {
        pathname = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
    } catch {
        return refuse(400);
    }
    if (pathname.includes('\0')) {
        return refuse(400);
    }
    let target = path.resolve(root, '.' + pathname);
    if (!isInside(root, target)) {
        return refuse(403);
    }
    let real;
    try {
        real = await fs.promises.realpath(target);
    } catch {
        return refuse(404);
    }
    if (!isInside(root, real)) {
        return refuse(403);
    }
    let info = await fs.promises.stat(real);
    if (info.isDirectory()) {
        if (!pathname.endsWith('/')) {
            response.writeHead(301, { Location: encodeURI(pathname + '/') });
            return response.end();
        }
        target = path.join(real, 'index.html');
        try {
            real = await fs.promises.realpath(target);
            info = await fs.promises.stat(real);
        } catch {
            return refuse(404);
        }
        if (!isInside(root, real)) {
            return refuse(403);
        }
    }
    if (!info.isFile()) {
        return refuse(404);
    }
    response.writeHead(200, {
        'Content-Type':
            CONTENT_TYPES[path.extname(real).toLowerCase()] ?? 'application/octet-stream',
        'Content-Length': info.size,
        'Cache-Control': 'no-store',
    });
    if (request.method === 'HEAD') {
        return response.end();
    }
    await new Promise((resolve, reject) => {
        const stream = fs.createReadStream(real);
        stream.once('error', reject);
        response.once('close', resolve);
        stream.pipe(response);
    });
}

// ---------------------------------------------------------------------------------------------
// A WebSocket client, only as much as the DevTools protocol uses: text messages, fragmentation,
// ping and close. Client frames are masked, as the protocol requires.

const WS_GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';

function openWebSocket(url, timeoutMs) {
    const address = new URL(url);
    const key = randomBytes(16).toString('base64');
    return withTimeout(
        new Promise((resolve, reject) => {
            const request = http.request({
                host: address.hostname,
                port: address.port,
                path: address.pathname + address.search,
                headers: {
                    Connection: 'Upgrade',
                    Upgrade: 'websocket',
                    'Sec-WebSocket-Key': key,
                    'Sec-WebSocket-Version': '13',
                },
            });
            request.once('upgrade', (reply, socket, head) => {
                const expected = createHash('sha1')
                    .update(key + WS_GUID)
                    .digest('base64');
                if (reply.headers['sec-websocket-accept'] !== expected) {
                    socket.destroy();
                    reject(new Error('the browser answered the WebSocket handshake wrongly'));
                    return;
                }
                resolve(new WebSocketClient(socket, head));
            });
            request.once('response', (reply) => {
                reply.resume();
                reject(new Error(
                    `the browser refused the DevTools connection (${reply.statusCode})`));
            });
            request.once('error', reject);
            request.end();
        }),
        timeoutMs,
        'the DevTools connection did not open in time',
    );
}

class WebSocketClient extends EventEmitter {
    constructor(socket, head) {
        super();
        this.socket = socket;
        this.buffer = head ?? Buffer.alloc(0);
        this.fragments = [];
        this.fragmentBytes = 0;
        this.closed = false;
        socket.setNoDelay(true);
        socket.on('data', (chunk) => {
            this.buffer = this.buffer.length ? Buffer.concat([this.buffer, chunk]) : chunk;
            this.readFrames();
        });
        socket.on('error', () => {});
        socket.on('close', () => this.finish());
    }

    send(text) {
        this.writeFrame(0x1, Buffer.from(text, 'utf8'));
    }

    close() {
        if (!this.closed) {
            this.writeFrame(0x8, Buffer.alloc(0));
            this.socket.end();
        }
        this.finish();
    }

    finish() {
        if (!this.closed) {
            this.closed = true;
            this.socket.destroy();
            this.emit('close');
        }
    }

    writeFrame(opcode, payload) {
        if (this.closed) {
            return;
        }
        const length = payload.length;
        const header = Buffer.alloc(length < 126 ? 2 : length < 65536 ? 4 : 10);
        header[0] = 0x80 | opcode;
        if (length < 126) {
            header[1] = 0x80 | length;
        } else if (length < 65536) {
            header[1] = 0x80 | 126;
            header.writeUInt16BE(length, 2);
        } else {
            header[1] = 0x80 | 127;
            header.writeBigUInt64BE(BigInt(length), 2);
        }
        const mask = randomBytes(4);
        const masked = Buffer.alloc(length);
        for (let i = 0; i < length; ++i) {
            masked[i] = payload[i] ^ mask[i & 3];
        }
        this.socket.write(Buffer.concat([header, mask, masked]));
    }

    readFrames() {
        while (!this.closed) {
            const buffer = this.buffer;
            if (buffer.length < 2) {
                return;
            }
            const fin = (buffer[0] & 0x80) !== 0;
            const opcode = buffer[0] & 0x0f;
            const masked = (buffer[1] & 0x80) !== 0;
            let length = buffer[1] & 0x7f;
            let offset = 2;
            if (length === 126) {
                if (buffer.length < 4) {
                    return;
                }
                length = buffer.readUInt16BE(2);
                offset = 4;
            } else if (length === 127) {
                if (buffer.length < 10) {
                    return;
                }
                const long = buffer.readBigUInt64BE(2);
                if (long > BigInt(MAX_WS_MESSAGE)) {
                    return this.finish();
                }
                length = Number(long);
                offset = 10;
            }
            const maskAt = offset;
            if (masked) {
                offset += 4;
            }
            if (buffer.length < offset + length) {
                return;
            }
            let payload = buffer.subarray(offset, offset + length);
            if (masked) {
                payload = Buffer.from(payload);
                for (let i = 0; i < length; ++i) {
                    payload[i] ^= buffer[maskAt + (i & 3)];
                }
            }
            this.buffer = buffer.subarray(offset + length);
            this.onFrame(fin, opcode, payload);
        }
    }

    onFrame(fin, opcode, payload) {
        switch (opcode) {
        case 0x0:
        case 0x1:
        case 0x2:
            this.fragments.push(payload);
            this.fragmentBytes += payload.length;
            if (this.fragmentBytes > MAX_WS_MESSAGE) {
                return this.finish();
            }
            if (fin) {
                const message = Buffer.concat(this.fragments).toString('utf8');
                this.fragments = [];
                this.fragmentBytes = 0;
                this.emit('message', message);
            }
            return;
        case 0x8:
            return this.close();
        case 0x9:
            return this.writeFrame(0xa, payload);
        default:
            return; // pong, or a frame type the protocol does not use
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The DevTools protocol over that socket

class DevTools {
    constructor(socket) {
        this.socket = socket;
        this.nextId = 1;
        this.pending = new Map();
        this.listeners = new Set();
        socket.on('message', (text) => this.dispatch(text));
        socket.on('close', () => {
            for (const { reject } of this.pending.values()) {
                reject(new Error('the browser closed the DevTools connection'));
            }
            this.pending.clear();
        });
        // Whatever came with the handshake waited for these listeners.
        socket.readFrames();
    }

    send(method, params = {}, sessionId = undefined, timeoutMs = COMMAND_TIMEOUT_MS) {
        if (this.socket.closed) {
            return Promise.reject(new Error('the browser closed the DevTools connection'));
        }
        const id = this.nextId++;
        const message = { id, method, params };
        if (sessionId) {
            message.sessionId = sessionId;
        }
        const reply = new Promise((resolve, reject) => {
            this.pending.set(id, { resolve, reject });
        });
        this.socket.send(JSON.stringify(message));
        return withTimeout(reply, timeoutMs, `${method} got no answer within ${timeoutMs} ms`)
            .finally(() => this.pending.delete(id));
    }

    // Calls `listener(method, params, sessionId)` for every event until the returned function
    // is called.
    listen(listener) {
        this.listeners.add(listener);
        return () => this.listeners.delete(listener);
    }

    dispatch(text) {
        let message;
        try {
            message = JSON.parse(text);
        } catch {
            return;
        }
        if (message.id !== undefined) {
            const waiter = this.pending.get(message.id);
            if (waiter && message.error) {
                waiter.reject(new Error(message.error.message ?? 'DevTools error'));
            } else if (waiter) {
                waiter.resolve(message.result ?? {});
            }
            return;
        }
        for (const listener of [...this.listeners]) {
            listener(message.method, message.params ?? {}, message.sessionId);
        }
    }

    close() {
        this.socket.close();
    }
}

// ---------------------------------------------------------------------------------------------
// The browser process

// Starts the browser at once and returns its handle, so that it can be stopped even while it is
// still starting; `ready` gives the DevTools address.
function startBrowser(executable, profile) {
    const args = [...BROWSER_FLAGS, `--user-data-dir=${profile}`];
    // Chromium's sandbox cannot start as root; anywhere else it stays on.
    if (process.getuid?.() === 0) {
        args.push('--no-sandbox');
    }
    args.push('about:blank');
    // The browser's own temporary files (shared memory where /dev/shm is small) go inside the
    // profile, so that removing the profile removes them even after the browser was killed.
    const temporary = path.join(profile, 'tmp');
    fs.mkdirSync(temporary);
    // Not detached: the browser stays in this process's group, so whoever stops the check by
    // killing that group stops the browser with it.
    const child = spawn(executable, args, {
        stdio: ['ignore', 'ignore', 'pipe'],
        env: { ...process.env, TMPDIR: temporary, [RUN_MARKER]: profile },
    });
    const exited = new Promise((resolve) => {
        child.once('exit', resolve);
        child.once('error', () => resolve(null));
    });
    let stderrTail = '';
    const devtoolsUrl = new Promise((resolve, reject) => {
        child.once('error', (error) =>
            reject(new SetupError(`could not start the browser ${executable}: ${error.message}`)));
        child.stderr.setEncoding('utf8');
        child.stderr.on('data', (text) => {
            stderrTail = (stderrTail + text).slice(-4000);
            const found = /DevTools listening on (ws:\/\/\S+)/.exec(stderrTail);
            if (found) {
                resolve(found[1]);
            }
        });
        exited.then((code) => {
            const said = stderrTail.trim();
            reject(new SetupError(`the browser exited (${code}) before it was ready`
                                  + (said ? `:\n${said}` : '')));
        });
    });
    const ready = withTimeout(devtoolsUrl, LAUNCH_TIMEOUT_MS,
                              'the browser did not open its DevTools port in time')
        .catch((error) => {
            throw error instanceof SetupError ? error : new SetupError(error.message);
        });
    return { child, exited, profile, ready };
}

function readProc(pid, file) {
    try {
        return fs.readFileSync(`/proc/${pid}/${file}`, 'latin1');
    } catch {
        return '';
    }
}

// The live processes of one browser run: Chromium's helpers name the profile on their command
// line, and those that detach themselves (the crash handler) keep the run's marker in their
// environment. Linux only; elsewhere none are found and the browser alone is stopped.
function runProcesses(profile) {
    let pids;
    try {
        pids = fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name));
    } catch {
        return [];
    }
    return pids.map(Number).filter((pid) => {
        const stat = readProc(pid, 'stat');
        if (!stat || stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z')) {
            return false;
        }
        return readProc(pid, 'cmdline').includes(`--user-data-dir=${profile}`)
            || readProc(pid, 'environ').includes(`${RUN_MARKER}=${profile}\0`);
    });
}

// Kills every process of the run until none is left or the time is up.
async function killRunProcesses(profile, waitMs) {
    const until = Date.now() + waitMs;
    for (let left = runProcesses(profile); left.length && Date.now() < until;
         left = runProcesses(profile)) {
        for (const pid of left) {
            try {
                process.kill(pid, 'SIGKILL');
            } catch {}
        }
        await delay(20);
    }
}

// Kills the browser and waits until every process of the run is gone. Its helpers end by
// themselves once the browser has; any that linger are killed as well.
async function stopBrowser(browser) {
    if (browser.child.exitCode === null && browser.child.signalCode === null) {
        browser.child.kill('SIGKILL');
    }
    await withTimeout(browser.exited, STOP_WAIT_MS, '').catch(() => {});
    await killRunProcesses(browser.profile, STOP_WAIT_MS);
}

// A script that is killed cannot clean up (SIGKILL from whoever stops it, or the kernel's when
// the program that ran it dies), and a browser that lost its driver goes on running the page
// for ever. So a watchdog, this same script in a session of its own, holds the reading end of
// a pipe from the script: once the pipe closes, however the script ended, it stops what is
// left of the run and removes the profile. After a clean end it finds nothing to do.
function startReaper(profile) {
    const child = spawn(process.execPath, [fileURLToPath(import.meta.url)], {
        stdio: ['pipe', 'ignore', 'ignore'],
        detached: true,
        env: { ...process.env, [REAPER_PROFILE]: profile },
    });
    child.stdin.on('error', () => {});
    const exited = new Promise((resolve) => {
        child.once('exit', resolve);
        child.once('error', () => resolve(null));
    });
    return { child, exited };
}

// Releases the watchdog after the check has cleaned up itself, and waits for it to go.
async function releaseReaper(reaper) {
    reaper.child.stdin.end();
    await withTimeout(reaper.exited, STOP_WAIT_MS, '').catch(() => {});
}

async function reap(profile) {
    await new Promise((resolve) => {
        process.stdin.once('end', resolve);
        process.stdin.once('close', resolve);
        process.stdin.once('error', resolve);
        process.stdin.resume();
    });
    // Only ever a profile that the check made for itself.
    if (path.isAbsolute(profile) && path.basename(profile).startsWith(PROFILE_PREFIX)) {
        await killRunProcesses(profile, 2 * STOP_WAIT_MS);
        fs.rmSync(profile, { recursive: true, force: true, maxRetries: 3 });
    }
    process.exit(0);
}

// ---------------------------------------------------------------------------------------------
// Whether a screenshot shows anything: a PNG whose pixels are all the same colour shows nothing.

function isBlankScreenshot(png) {
    let position = 8;
    let header;
    const data = [];
    while (position + 8 <= png.length) {
        const length = png.readUInt32BE(position);
        const type = png.toString('latin1', position + 4, position + 8);
        const body = png.subarray(position + 8, position + 8 + length);
        position += 12 + length;
        if (type === 'IHDR') {
            header = {
                width: body.readUInt32BE(0),
                height: body.readUInt32BE(4),
                depth: body[8],
                colour: body[9],
                interlaced: body[12] !== 0,
            };
        } else if (type === 'IDAT') {
            data.push(body);
        } else if (type === 'IEND') {
            break;
        }
    }
    const channels = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 }[header?.colour];
    if (!channels || (header.depth !== 8 && header.depth !== 16) || header.interlaced) {
        throw new Error('the screenshot is in an unexpected PNG format');
    }
    const pixelBytes = (channels * header.depth) / 8;
    const stride = header.width * pixelBytes;
    const raw = inflateSync(Buffer.concat(data));
    let previous = Buffer.alloc(stride);
    let first;
    for (let y = 0; y < header.height; ++y) {
        const start = y * (stride + 1);
        const filter = raw[start];
        const line = raw.subarray(start + 1, start + 1 + stride);
        const row = Buffer.alloc(stride);
        for (let i = 0; i < stride; ++i) {
            const left = i >= pixelBytes ? row[i - pixelBytes] : 0;
            const up = previous[i];
            const upLeft = i >= pixelBytes ? previous[i - pixelBytes] : 0;
            let predicted = 0;
            if (filter === 1) {
                predicted = left;
            } else if (filter === 2) {
                predicted = up;
            } else if (filter === 3) {
                predicted = (left + up) >> 1;
            } else if (filter === 4) {
                const p = left + up - upLeft;
                const pa = Math.abs(p - left);
                const pb = Math.abs(p - up);
                const pc = Math.abs(p - upLeft);
                predicted = pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft;
            }
            row[i] = (line[i] + predicted) & 0xff;
        }
        first ??= row.subarray(0, pixelBytes);
        for (let i = 0; i < stride; i += pixelBytes) {
            if (row.compare(first, 0, pixelBytes, i, i + pixelBytes) !== 0) {
                return false;
            }
        }
        previous = row;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// One screen size

// The errors seen at one screen size, identical ones counted rather than repeated.
class ErrorList {
    constructor(origin) {
        this.origin = origin;
        this.entries = new Map();
    }

    add(text) {
        let clean = text.split(this.origin + '/').join('').split(this.origin).join('');
        if (clean.length > MAX_MESSAGE_CHARS) {
            clean = clean.slice(0, MAX_MESSAGE_CHARS) + ' …';
        }
        this.entries.set(clean, (this.entries.get(clean) ?? 0) + 1);
    }

    get size() {
        return this.entries.size;
    }

    lines() {
        const lines = [];
        for (const [text, count] of [...this.entries].slice(0, MAX_LISTED_ERRORS)) {
            const [first, ...rest] = text.split('\n');
            lines.push(`  ${first}${count > 1 ? ` (${count} times)` : ''}`);
            for (const line of rest) {
                lines.push(`    ${line.trim()}`);
            }
        }
        if (this.entries.size > MAX_LISTED_ERRORS) {
            lines.push(`  … and ${this.entries.size - MAX_LISTED_ERRORS} more`);
        }
        return lines;
    }
}

function location(url, line, column) {
    if (!url) {
        return '';
    }
    return line === undefined ? url : `${url}:${line + 1}:${(column ?? 0) + 1}`;
}

function stackLines(stackTrace) {
    return (stackTrace?.callFrames ?? [])
        .slice(0, MAX_STACK_FRAMES)
        .map((frame) => {
            const where = location(frame.url, frame.lineNumber, frame.columnNumber);
            return `\nat ${frame.functionName ? `${frame.functionName} (${where})` : where}`;
        })
        .join('');
}

function remoteValueText(value) {
    if (value.type === 'string') {
        return value.value;
    }
    if (value.unserializableValue !== undefined) {
        return value.unserializableValue;
    }
    if (value.description !== undefined) {
        return value.description;
    }
    if (value.value !== undefined) {
        return JSON.stringify(value.value);
    }
    return value.type;
}

function exceptionText(details) {
    const thrown = details.exception;
    const message = thrown
        ? (thrown.description ?? remoteValueText(thrown)).split('\n')[0]
        : details.text;
    const kind = details.text?.startsWith('Uncaught (in promise)')
        ? 'unhandled promise rejection' : 'uncaught exception';
    const frames = stackLines(details.stackTrace);
    const where = frames ? '' : location(details.url, details.lineNumber, details.columnNumber);
    return `${kind}: ${message}${where ? ` (${where})` : ''}${frames}`;
}

// What one tab reports while the page loads: its faults, its requests still in flight, and
// the load event.
class PageWatch {
    constructor(devtools, sessionId, page, errors) {
        this.devtools = devtools;
        this.sessionId = sessionId;
        this.page = page;
        this.errors = errors;
        this.requests = new Map();
        this.inFlight = new Set();
        this.lastActivity = Date.now();
        this.loaded = new Promise((resolve) => { this.markLoaded = resolve; });
    }

    // Settled: nothing in flight and nothing new for a moment.
    get quiet() {
        return this.inFlight.size === 0 && Date.now() - this.lastActivity >= QUIET_MS;
    }

    onEvent(method, params) {
        switch (method) {
        case 'Page.loadEventFired':
            return this.markLoaded();
        case 'Page.javascriptDialogOpening':
            // An alert would hold the page forever; a visitor would simply click it away.
            this.devtools.send('Page.handleJavaScriptDialog', { accept: true }, this.sessionId)
                .catch(() => {});
            return;
        case 'Runtime.exceptionThrown':
            return this.errors.add(exceptionText(params.exceptionDetails));
        case 'Runtime.consoleAPICalled':
            return this.onConsole(params);
        case 'Log.entryAdded':
            // Network entries repeat what the request events already tell.
            if (params.entry.level === 'error' && params.entry.source !== 'network') {
                const where = location(params.entry.url, params.entry.lineNumber);
                this.errors.add(`browser error: ${params.entry.text}${where ? ` (${where})` : ''}`);
            }
            return;
        case 'Network.requestWillBeSent':
            this.requests.set(params.requestId, params.request);
            this.inFlight.add(params.requestId);
            this.lastActivity = Date.now();
            return;
        case 'Network.responseReceived':
            if (params.response.status >= 400) {
                const { status, statusText } = params.response;
                this.onFailedRequest(params.requestId, `${status} ${statusText}`.trimEnd());
            }
            return;
        case 'Network.loadingFinished':
        case 'Network.loadingFailed':
            this.inFlight.delete(params.requestId);
            this.lastActivity = Date.now();
            if (method === 'Network.loadingFailed' && !params.canceled) {
                this.onFailedRequest(params.requestId, params.errorText);
            }
            return;
        case 'Inspector.targetCrashed':
            this.errors.add('the page crashed');
            return this.markLoaded();
        default:
            return;
        }
    }

    onConsole(params) {
        if (params.type !== 'error' && params.type !== 'assert') {
            return;
        }
        const text = params.args.map(remoteValueText).join(' ');
        const frame = params.stackTrace?.callFrames?.[0];
        const where = frame ? location(frame.url, frame.lineNumber, frame.columnNumber) : '';
        this.errors.add(`console.${params.type}: ${text}${where ? ` (${where})` : ''}`);
    }

    // Only the page's own files count: other sites are not the page's to fix, and Chromium
    // asks for /favicon.ico on its own, so a site without one is not broken.
    onFailedRequest(requestId, reason) {
        const request = this.requests.get(requestId);
        const origin = this.page.origin;
        if (!request || !(request.url === origin || request.url.startsWith(origin + '/'))
            || request.url === `${origin}/favicon.ico`) {
            return;
        }
        this.errors.add(`failed to load: ${request.method} ${request.url}: ${reason}`);
    }
}

// Loads the page in a fresh tab at one screen size, lets it settle and collects its faults.
async function checkScreen(devtools, page, screen, report) {
    const errors = new ErrorList(page.origin);
    report.current = { screen, errors, loadMs: null };
    const { targetId } = await devtools.send('Target.createTarget', { url: 'about:blank' });
    try {
        const { sessionId } =
            await devtools.send('Target.attachToTarget', { targetId, flatten: true });
        const watch = new PageWatch(devtools, sessionId, page, errors);
        const stopListening = devtools.listen((method, params, session) => {
            if (session === sessionId) {
                watch.onEvent(method, params);
            }
        });
        try {
            await loadAndLook(devtools, sessionId, page, screen, watch, report.current);
        } finally {
            stopListening();
        }
        report.finishScreen();
    } finally {
        await devtools.send('Target.closeTarget', { targetId }).catch(() => {});
    }
}

async function loadAndLook(devtools, sessionId, page, screen, watch, result) {
    for (const domain of ['Page', 'Runtime', 'Log', 'Network', 'Inspector']) {
        await devtools.send(`${domain}.enable`, {}, sessionId);
    }
    await devtools.send('Emulation.setDeviceMetricsOverride', {
        width: screen.width,
        height: screen.height,
        deviceScaleFactor: 1,
        mobile: screen.mobile,
    }, sessionId);

    const started = Date.now();
    const navigation = await devtools.send('Page.navigate', { url: page.url }, sessionId);
    if (navigation.errorText) {
        return result.errors.add(`could not open the page: ${navigation.errorText}`);
    }
    const loaded = await Promise.race([
        watch.loaded.then(() => true),
        delay(LOAD_TIMEOUT_MS).then(() => false),
    ]);
    if (!loaded) {
        return result.errors.add(
            `the page did not finish loading within ${LOAD_TIMEOUT_MS / 1000} s `
            + '(a script may be stuck in a loop, or a file never arrives)');
    }
    result.loadMs = Date.now() - started;

    const settleUntil = Date.now() + SETTLE_LIMIT_MS;
    while (!watch.quiet && Date.now() < settleUntil) {
        await delay(50);
    }
    const patientUntil = Date.now() + BLANK_PATIENCE_MS;
    for (;;) {
        let shot;
        try {
            shot = await devtools.send('Page.captureScreenshot', { format: 'png' }, sessionId,
                                       SCREENSHOT_TIMEOUT_MS);
        } catch (error) {
            if (devtools.socket.closed) {
                throw error;
            }
            return result.errors.add('the page stopped responding after it loaded '
                                     + '(a script may be stuck in a loop)');
        }
        if (!isBlankScreenshot(Buffer.from(shot.data, 'base64'))) {
            return;
        }
        if (Date.now() >= patientUntil) {
            return result.errors.add('nothing visible: the page shows a blank screen');
        }
        await delay(BLANK_RECHECK_MS);
    }
}

// ---------------------------------------------------------------------------------------------
// The report

class Report {
    constructor(out) {
        this.out = out;
        this.screens = [];
        this.current = null;
        this.closed = false;
    }

    line(text) {
        if (!this.closed) {
            this.out.write(text + '\n');
        }
    }

    finishScreen() {
        const current = this.current;
        if (!current || this.closed) {
            return;
        }
        this.current = null;
        const { screen, errors, loadMs } = current;
        const label = `${screen.name} ${screen.width}x${screen.height}`;
        const lines = errors.lines();
        const earlier = this.screens.find((s) => s.lines.join('\n') === lines.join('\n'));
        this.screens.push({ screen, count: errors.size, lines });
        if (errors.size === 0) {
            this.line(`${label}: no errors${loadMs !== null ? `, loaded in ${loadMs} ms` : ''}`);
        } else if (earlier) {
            const same = errors.size === 1 ? 'error' : `${errors.size} errors`;
            this.line(`${label}: the same ${same} as on ${earlier.screen.name}`);
        } else {
            this.line(`${label}: ${plural(errors.size, 'error')}`);
            lines.forEach((line) => this.line(line));
        }
    }

    // The last line; true when every screen size was checked and none had an error.
    summary() {
        const failed = this.screens.filter((s) => s.count > 0);
        const unchecked = SCREENS.filter((screen) =>
            !this.screens.some((s) => s.screen === screen));
        const passed = !failed.length && !unchecked.length;
        if (passed) {
            this.line(`Result: passed, no errors on ${SCREENS.map((s) => s.name).join(' or ')}`);
        } else {
            const parts = failed.map((s) => `${plural(s.count, 'error')} on ${s.screen.name}`);
            if (unchecked.length) {
                parts.push(`${unchecked.map((s) => s.name).join(' and ')} not checked`);
            }
            this.line(`Result: FAILED, ${parts.join(', ')}`);
        }
        this.closed = true;
        return passed;
    }
}

function plural(count, word) {
    return `${count} ${word}${count === 1 ? '' : 's'}`;
}

// ---------------------------------------------------------------------------------------------

function parseArguments(argv) {
    if (argv.length !== 2) {
        throw new SetupError(
            'usage: node browser-check.mjs <browser executable> <absolute path of the page>');
    }
    const [executable, pagePath] = argv;
    if (!path.isAbsolute(pagePath)) {
        throw new SetupError(`the page must be given as an absolute path: ${pagePath}`);
    }
    let info;
    try {
        info = fs.statSync(pagePath);
    } catch {
        throw new SetupError(`the page does not exist: ${pagePath}`);
    }
    if (!info.isFile()) {
        throw new SetupError(`the page is not a file: ${pagePath}`);
    }
    try {
        fs.accessSync(executable, fs.constants.X_OK);
    } catch {
        throw new SetupError(`the browser is not an executable file: ${executable}`);
    }
    return { executable, pagePath };
}

// Everything the check holds, released by `close` on every way out. Once closed, nothing new
// may be started: a step that was still under way when the deadline struck stops there.
class Resources {
    constructor() {
        this.closed = false;
    }

    ensureOpen() {
        if (this.closed) {
            throw new Interrupted('the check was stopped', 1);
        }
    }

    async close() {
        this.closed = true;
        this.devtools?.close();
        if (this.browser) {
            await stopBrowser(this.browser);
        }
        if (this.server) {
            this.server.closeAllConnections();
            this.server.close();
        }
        if (this.profile) {
            fs.rmSync(this.profile, { recursive: true, force: true, maxRetries: 3 });
        }
        if (this.reaper) {
            await releaseReaper(this.reaper);
        }
    }
}

async function run(argv, report, resources) {
    const { executable, pagePath } = parseArguments(argv);
    const root = fs.realpathSync(path.dirname(pagePath));
    const name = path.basename(pagePath);

    resources.server = createServer(root);
    const origin = await listen(resources.server);
    const page = { origin, url: `${origin}/${encodeURIComponent(name)}` };

    resources.ensureOpen();
    resources.profile = fs.mkdtempSync(path.join(os.tmpdir(), PROFILE_PREFIX));
    resources.reaper = startReaper(resources.profile);
    resources.browser = startBrowser(executable, resources.profile);
    const devtoolsUrl = await resources.browser.ready;
    resources.ensureOpen();
    let socket;
    try {
        socket = await openWebSocket(devtoolsUrl, COMMAND_TIMEOUT_MS);
    } catch (error) {
        throw new SetupError(error.message);
    }
    resources.devtools = new DevTools(socket);
    resources.ensureOpen();

    report.line(`Browser check of ${name} (served from ${root} at ${origin}/)`);
    for (const screen of SCREENS) {
        await checkScreen(resources.devtools, page, screen, report);
    }
}

async function main() {
    const report = new Report(process.stdout);
    const resources = new Resources();
    let stop;
    const interrupted = new Promise((_, reject) => { stop = reject; });
    const deadline = setTimeout(
        () => stop(new Interrupted(
            `the check was stopped after ${DEADLINE_MS / 1000} s, its time limit`, 1)),
        DEADLINE_MS);
    const onSignal = (signal) => stop(new Interrupted(`the check was stopped by ${signal}`, 2));
    for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
        process.on(signal, onSignal);
    }

    let code;
    const work = run(process.argv.slice(2), report, resources);
    work.catch(() => {}); // after an interruption its failure is only the browser going away
    try {
        await Promise.race([work, interrupted]);
        code = report.summary() ? 0 : 1;
    } catch (error) {
        if (error instanceof SetupError) {
            process.stderr.write(`Browser check could not run: ${error.message}\n`);
            code = 2;
        } else {
            // The page was being judged when this happened: what it showed so far counts.
            const reason = error instanceof Interrupted
                ? error.message : `the check broke off: ${error.message}`;
            if (report.current) {
                report.current.errors.add(reason);
                report.finishScreen();
            } else {
                report.line(reason);
            }
            report.summary();
            code = error instanceof Interrupted ? error.code : 1;
        }
    } finally {
        clearTimeout(deadline);
        await resources.close().catch((error) =>
            process.stderr.write(`Browser check could not clean up: ${error.message}\n`));
    }
    // Timers of an interrupted step may still be pending; they have nothing more to say.
    process.stdout.write('', () => process.exit(code));
}

if (process.env[REAPER_PROFILE]) {
    await reap(process.env[REAPER_PROFILE]);
} else {
    await main();
}
