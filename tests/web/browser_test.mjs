// A caller in a real browser: the built door listening for the web, Chromium driven through
// puppeteer-core. The page loads, the credit box is drawn with its box characters, the ANSI
// question and a question are answered with key presses, a screenshot is kept, and a tab closed
// mid-question is a lost carrier (exit code 0); a door that ends under an open page leaves it saying
// "Disconnected" with a link to play again.
//
//   node browser_test.mjs BUILD_DIR SOURCE_DIR
//
// Exits 77 (skipped) with one line when Chromium or the npm packages are not there.
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const [buildDir, sourceDir] = process.argv.slice(2).map((p) => resolve(p));
const SKIP = 77;

function skip(why) {
  console.log(`SKIPPED: ${why}`);
  process.exit(SKIP);
}

const chromium = ['/usr/bin/chromium', '/usr/bin/chromium-browser'].find((p) => existsSync(p));
if (!chromium) skip('chromium is not installed (scripts/setup.sh installs it)');
if (!existsSync(join(buildDir, 'web', 'xterm.js'))) skip('the page was not built (npm missing)');
let puppeteer;
try {
  puppeteer = createRequire(join(buildDir, 'node', 'package.json'))('puppeteer-core');
} catch (e) {
  skip('puppeteer-core is not in the build (npm ci did not run)');
}

const failures = [];
function check(ok, what) {
  if (!ok) failures.push(what);
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
}

// A door folder: the sample bank and a door information file for a caller with ANSI on COM1.
function doorFolder() {
  const dir = mkdtempSync(join(tmpdir(), 'tq-web-'));
  execFileSync(join(buildDir, 'tinselqz-bank'),
               ['build', join(sourceDir, 'data', 'questions.txt'), join(dir, 'TINSELQZ.DAT')]);
  const lines = ['0', 'Web Caller', '555-1234', 'Somewhere', '2400', '1', '0', '0', 'x', 'TRUE',
                 '10', '0', '0', '45', '0', '0', 'FALSE', 'FALSE', 'FALSE', '19200'];
  writeFileSync(join(dir, 'VLDOORS.DAT'), lines.map((l) => `${l}\r\n`).join(''));
  return dir;
}

// The door on a free port; resolves with the process, its port and a promise of its exit code.
function startDoor(dir) {
  return new Promise((resolve, reject) => {
    const door = spawn(join(buildDir, 'tinselqz'), [], {
      cwd: dir,
      env: { ...process.env, TINSELQZ_CONSOLE: 'none', TINSELQZ_COM1: 'tcp-listen:127.0.0.1:0,web' },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    const exited = new Promise((done) => door.on('exit', (code, signal) => done(signal ?? code)));
    let stderr = '';
    door.stderr.on('data', (chunk) => {
      stderr += chunk;
      const m = stderr.match(/listens on 127\.0\.0\.1:(\d+)/);
      if (m) resolve({ door, port: Number(m[1]), exited, stderr: () => stderr });
    });
    door.on('error', reject);
    setTimeout(() => reject(new Error(`the door told no port: ${stderr}`)), 10000);
  });
}

// The terminal's rows as the page reads them back: the screen, or with `all` what scrolled off
// above it too.
async function screenText(page, all = false) {
  return (await page.evaluate((a) => (window.tinselqz ? window.tinselqz.text(a) : []), all))
    .join('\n');
}

async function waitForText(page, pattern, timeoutMs = 30000, all = false) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const text = await screenText(page, all);
    if (pattern.test(text)) return text;
    if (Date.now() > until) return null;
    await new Promise((r) => setTimeout(r, 50));
  }
}

function within(promise, ms) {
  return Promise.race([promise, new Promise((r) => setTimeout(() => r('timed out'), ms))]);
}

const dir = doorFolder();
const artefacts = join(buildDir, 'artefacts');
mkdirSync(artefacts, { recursive: true });
const { door, port, exited } = await startDoor(dir);
const browser = await puppeteer.launch({
  executablePath: chromium,
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run'],
});
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 960, height: 640 });
  await page.goto(`http://127.0.0.1:${port}/`, { waitUntil: 'load' });

  const credits = await waitForText(page, />>>>>>> TINSELQZ <<<<<<</, 30000, true);
  check(credits !== null, 'the credit box is drawn');
  check(credits !== null && /[╔╚]═+[╗╝]/.test(credits) && /║/.test(credits),
        'its frame is drawn with box characters');

  const asked = await waitForText(page, /Do you want ANSI\/GRAPHICS\? \[y\/n\]/);
  check(asked !== null, 'the ANSI question is asked');
  await page.keyboard.press('y');
  const question = await waitForText(page, /RIGHT: 0/);
  check(question !== null, 'the first question is shown after the answer Y');
  await page.screenshot({ path: join(artefacts, 'web-game.png') });

  await page.keyboard.press('1');
  const judged = await waitForText(page, /You are right!|Sorry, you are wrong!/);
  check(judged !== null, 'a key press answers the question');
  check(await waitForText(page, /(RIGHT: 1|WRONG: 1)/) !== null, 'the answer is counted');

  // The next question is up: the tab goes, and the door takes it as a lost carrier.
  await waitForText(page, /Enter Answer:/, 10000);
  await page.close();
  const code = await within(exited, 10000);
  check(code === 0, `the door ends with exit code 0 when the tab closes (got ${code})`);

  // A second door, ended by its BBS (SIGTERM) while the page is open: the page says so and
  // offers another game.
  const second = await startDoor(dir);
  const again = await browser.newPage();
  await again.goto(`http://127.0.0.1:${second.port}/`, { waitUntil: 'load' });
  check(await waitForText(again, /Do you want ANSI/) !== null, 'a second page reaches its door');
  second.door.kill('SIGTERM');
  const status = await again.waitForFunction(
    () => document.getElementById('status').textContent.startsWith('Disconnected'),
    { timeout: 10000 }).then(() => again.evaluate(() => ({
      text: document.getElementById('status').textContent,
      link: document.querySelector('#again a') ? document.querySelector('#again a').textContent : '',
    }))).catch(() => ({ text: '', link: '' }));
  check(status.text === 'Disconnected' && status.link === 'Play again',
        `the page says "Disconnected" with a link to play again (got "${status.text}")`);
  check(await within(second.exited, 10000) === 0, 'the second door ends with exit code 0');
} finally {
  await browser.close();
  if (door.exitCode === null) door.kill('SIGKILL');
  rmSync(dir, { recursive: true, force: true });
}

if (failures.length > 0) {
  console.log(`${failures.length} failed: ${failures.join('; ')}`);
  process.exit(1);
}
console.log('all passed; the screenshot is in', join(artefacts, 'web-game.png'));
