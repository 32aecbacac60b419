// The web caller's figures in Chromium against the built door, beside a telnet caller's in the
// same run: the time from the page's first request to the credit box drawn, the key-to-echo time
// at the answer prompt (median and p99; the echo counted once the browser has drawn it, or once
// its bytes reached the telnet caller's socket), and what the page transfers.
//
//   node bench/web_bench.mjs BUILD_DIR [ANSWERS]
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { createRequire } from 'node:module';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const buildDir = resolve(process.argv[2] ?? 'build');
const answers = Number(process.argv[3] ?? 40);
const sourceDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const chromium = ['/usr/bin/chromium', '/usr/bin/chromium-browser'].find((p) => existsSync(p));
if (!chromium) throw new Error('chromium is not installed');
const puppeteer = createRequire(join(buildDir, 'node', 'package.json'))('puppeteer-core');

function folder() {
  const dir = mkdtempSync(join(tmpdir(), 'tq-webbench-'));
  execFileSync(join(buildDir, 'tinselqz-bank'),
               ['build', join(sourceDir, 'data', 'questions.txt'), join(dir, 'TINSELQZ.DAT')]);
  // Long play time and answer time: the run is not cut short.
  const lines = ['0', 'Bench Caller', '', '', '2400', '1', '0', '0', 'x', 'TRUE', '10', '0', '0',
                 '120', '0', '0', 'FALSE', 'FALSE', 'FALSE', '19200'];
  writeFileSync(join(dir, 'VLDOORS.DAT'), lines.map((l) => `${l}\r\n`).join(''));
  return dir;
}

function door(dir, link) {
  return new Promise((ok, fail) => {
    const p = spawn(join(buildDir, 'tinselqz'), ['/D60'], {
      cwd: dir, stdio: ['ignore', 'ignore', 'pipe'],
      env: { ...process.env, TINSELQZ_CONSOLE: 'none', TINSELQZ_WATCH: 'off', TINSELQZ_COM1: link },
    });
    let err = '';
    p.stderr.on('data', (c) => {
      err += c;
      const m = err.match(/listens on 127\.0\.0\.1:(\d+)/);
      if (m) ok({ p, port: Number(m[1]) });
    });
    setTimeout(() => fail(new Error(err)), 10000);
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
function stats(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.ceil(q * s.length) - 1)];
  return `median ${at(0.5).toFixed(2)} ms, p99 ${at(0.99).toFixed(2)} ms (${s.length} keys)`;
}
const prompt = 'Enter Answer: [1,2,3,4,<Q>uit to VELTRANE]? ';

async function browserRun() {
  const dir = folder();
  const { p, port } = await door(dir, 'tcp-listen:127.0.0.1:0,web');
  const browser = await puppeteer.launch({ executablePath: chromium, headless: true,
                                           args: ['--no-sandbox', '--disable-gpu'] });
  const page = await browser.newPage();
  const cdp = await page.createCDPSession();
  await cdp.send('Network.enable');
  let transferred = 0;
  let files = 0;
  cdp.on('Network.loadingFinished', (e) => { transferred += e.encodedDataLength; files += 1; });
  // Every message's arrival, for the time the echo reached the page (before it is drawn).
  await page.evaluateOnNewDocument(() => {
    const Base = window.WebSocket;
    window.WebSocket = class extends Base {
      constructor(...args) {
        super(...args);
        this.addEventListener('message', () => { window.lastMessageAt = performance.now(); });
      }
    };
  });
  await page.goto(`http://127.0.0.1:${port}/`);
  // From the navigation's start (the first request) to the frame that shows the credit box.
  await page.waitForFunction(
    () => window.tinselqz && window.tinselqz.text(true).join('\n').includes('>>>>>>> TINSELQZ'),
    { polling: 'raf', timeout: 30000 });
  const creditsMs = await page.evaluate(() => performance.now());
  await page.waitForFunction(() => window.tinselqz.text().join('\n').includes('[y/n]'),
                             { polling: 50 });
  await sleep(200);
  await page.keyboard.press('y');
  const echoes = [];
  const arrivals = [];
  for (let i = 0; i < answers; ++i) {
    await page.waitForFunction((t) => {
      const rows = window.tinselqz.text();
      return rows.some((r) => r.trimEnd() === t.trimEnd());
    }, { polling: 10, timeout: 30000 }, prompt).catch(async (e) => {
      console.log((await page.evaluate(() => window.tinselqz.text())).join('\n'));
      throw e;
    });
    await sleep(200);  // past the door's flush of type-ahead
    // The key's time is taken in the page as it arrives; the echo's when the frame that shows
    // it is drawn.
    await page.evaluate((t) => {
      const term = window.tinselqz.terminal;
      let start = 0;
      window.echoMs = new Promise((done) => {
        const sub = term.onRender(() => {
          if (start && window.tinselqz.text().some((r) => r.startsWith(t) &&
                                                          r.trimEnd().endsWith('1'))) {
            requestAnimationFrame(() => {
              sub.dispose();
              done([performance.now() - start, window.firstMessageAt - start]);
            });
          }
        });
      });
      window.addEventListener('keydown', () => {
        start = performance.now();
        window.lastMessageAt = 0;
        const look = () => {
          if (window.lastMessageAt) window.firstMessageAt = window.lastMessageAt;
          else setTimeout(look, 0);
        };
        look();
      }, { once: true, capture: true });
    }, prompt);
    await page.keyboard.press('1');
    const [drawn, arrived] = await page.evaluate(() => window.echoMs);
    echoes.push(drawn);
    arrivals.push(arrived);
  }
  await browser.close();
  p.kill('SIGTERM');
  rmSync(dir, { recursive: true, force: true });
  return { creditsMs, echoes, arrivals, transferred, files };
}

// A caller on a plain socket (telnet), or on a WebSocket from node (web): the door's own share of
// the echo time, without a browser.
async function socketRun(web) {
  const dir = folder();
  const link = web ? 'tcp-listen:127.0.0.1:0,web' : 'tcp-listen:127.0.0.1:0,telnet,charset=cp437';
  const { p, port } = await door(dir, link);
  let seen = '';
  let waiter = null;
  const arrived = (text) => {
    seen += text;
    if (waiter) waiter();
  };
  let socket;
  if (web) {
    const WebSocket = createRequire(join(buildDir, 'node', 'package.json'))('ws');
    socket = new WebSocket(`ws://127.0.0.1:${port}/`);
    socket.on('message', (d) => arrived(d.toString('utf8')));
    socket.write = (k) => socket.send(Buffer.from(k));
    socket.destroy = () => socket.close();
  } else {
    socket = net.connect(port, '127.0.0.1');
    socket.setNoDelay(true);
    // The door's telnet offers need no reply.
    socket.on('data', (d) => arrived(d.toString('latin1')));
  }
  const until = (test) => new Promise((done) => {
    const look = () => { if (test()) { waiter = null; done(); } };
    waiter = look;
    look();
  });
  await until(() => seen.includes('[y/n]'));
  await sleep(200);
  socket.write('y');
  const echoes = [];
  for (let i = 0; i < answers; ++i) {
    await until(() => seen.endsWith(prompt) || seen.endsWith(`${prompt}\x1b[00;40m`));
    await sleep(200);
    seen = '';
    const start = performance.now();
    socket.write('1');
    await until(() => seen.includes('1\r\n'));
    echoes.push(performance.now() - start);
  }
  socket.destroy();
  p.kill('SIGTERM');
  rmSync(dir, { recursive: true, force: true });
  return echoes;
}

const web = await browserRun();
const telnet = await socketRun(false);
const wsNode = await socketRun(true);
console.log(`first request to credit box drawn: ${web.creditsMs.toFixed(1)} ms`);
console.log(`page transferred: ${web.transferred} bytes in ${web.files} responses`);
console.log(`key to echo, browser (drawn): ${stats(web.echoes)}`);
console.log(`key to echo, browser (first message in): ${stats(web.arrivals)}`);
console.log(`key to echo, telnet socket:   ${stats(telnet)}`);
console.log(`key to echo, WebSocket from node (no browser): ${stats(wsNode)}`);
