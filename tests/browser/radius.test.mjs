// varnel serve's link of High and Low (what varnel --radius sets) and sizes that keep the
// unit typed, in Debian's chromium through playwright-core. Save with the link is held
// against the files varnel --radius writes. A screenshot of the panel with the link on
// is kept in the artefacts folder (harness.mjs).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { artifacts, launchBrowser, root, run, scratch, serve } from './harness.mjs';

let folder, server, browser, page;

before(async () => {
  folder = scratch('radius');
  // EXR outputs carry no time of writing, so that equal settings give equal bytes.
  run([path.join(root, 'samples/astronaut.png'), '-d', 'half', '-o', 'input.exr'], folder);
  server = await serve([path.join(folder, 'input.exr'), '-o', 'output.exr', '--highfreq', 'high.exr'], folder);
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(server.url);
  await waitForPicture(page, 'full');
});

after(async () => {
  await browser?.close();
  const ended = await server?.stop();
  assert.deepEqual(ended, { code: 0, signal: null }, 'SIGTERM stops the server with exit 0: ' + server?.stderr());
});

async function shownNumber(tab) {
  return Number(await tab.evaluate(() => document.body.dataset.shown || 0));
}

// Waits until a render newer than `afterNumber` of this kind is on screen.
async function waitForPicture(tab, kind, afterNumber = 0) {
  await tab.waitForFunction(({ kind: wanted, afterNumber: last }) =>
    Number(document.body.dataset.shown || 0) > last && document.body.dataset.shownKind === wanted,
  { kind, afterNumber }, { timeout: 30000 });
}

async function setText(id, text) {
  const before = await shownNumber(page);
  await page.fill('#text-' + id, text);
  await page.press('#text-' + id, 'Enter');
  await waitForPicture(page, 'full', before);
}

async function setLink(on) {
  if ((await page.isChecked('#link-sizes')) === on) return;
  const before = await shownNumber(page);
  await page.setChecked('#link-sizes', on);
  if (on) await waitForPicture(page, 'full', before);  // turning it off changes nothing
}

// The command line the page shows once it holds `pattern` (it comes in its own answer,
// which may follow the picture's).
async function commandLineMatching(tab, pattern) {
  await tab.waitForFunction((source) => new RegExp(source).test(document.querySelector('#command-line').textContent),
    pattern.source, { timeout: 10000 }).catch(() => {});
  return (await tab.textContent('#command-line')).trim();
}

test('the link gives High = Low and Blend 0.5, and then moves both', async () => {
  assert.equal(await page.isChecked('#link-sizes'), false, 'off unless serve was given --radius');
  await setText('High', '5px');
  await setLink(true);
  assert.equal(await page.inputValue('#text-Low'), '5px');
  assert.equal(await page.inputValue('#text-Blend'), '0.5');
  assert.equal(await page.textContent('#pixels-Low'), '= 5 px of 512');
  assert.match(await commandLineMatching(page, /--high 5px --blend 0\.5 --low 5px/), /--high 5px --blend 0\.5 --low 5px/);
  // Either size moves the other.
  await setText('Low', '7px');
  assert.equal(await page.inputValue('#text-High'), '7px');
  assert.match(await commandLineMatching(page, /--high 7px --blend 0\.5 --low 7px/), /--high 7px --blend 0\.5 --low 7px/);
  await page.locator('#panel').screenshot({ path: path.join(artifacts, 'panel-radius-link.png') });
  // Off, each moves alone again.
  await setLink(false);
  await setText('High', '2px');
  assert.equal(await page.inputValue('#text-Low'), '7px');
});

test('a size typed in pixels stays in pixels while its slider is dragged', async () => {
  await setLink(false);
  await setText('High', '3px');
  const box = await page.locator('#control-High').boundingBox();
  const y = box.y + box.height / 2;
  const start = await shownNumber(page);
  const seen = [];
  // 3 of 512 pixels is 0.00586 of the width, 59% along the slider's 0 to 0.01.
  await page.mouse.move(box.x + box.width * 0.59, y);
  await page.mouse.down();
  for (let step = 1; step <= 6; ++step) {
    await page.mouse.move(box.x + box.width * (0.59 + step * 0.03), y);
    seen.push(await page.inputValue('#text-High'));
  }
  await page.mouse.up();
  await waitForPicture(page, 'full', start);
  for (const text of seen) assert.match(text, /^[0-9.]+px$/, 'the box shows pixels while dragging: ' + seen.join(', '));
  const shown = await page.inputValue('#text-High');
  assert.match(shown, /^[0-9.]+px$/);
  assert.ok(Number(shown.slice(0, -2)) > 3.5, 'the slider moved: ' + shown);
  const escaped = shown.replace('.', '\\.');
  assert.match(await commandLineMatching(page, new RegExp('--high ' + escaped + ' ')), new RegExp('--high ' + escaped + ' '));
  // A plain number stays a plain number.
  await setText('High', '0.002');
  await page.focus('#control-High');
  const before = await shownNumber(page);
  await page.keyboard.press('ArrowRight');
  await waitForPicture(page, 'full', before);
  assert.match(await page.inputValue('#text-High'), /^0\.00[0-9]+$/);
});

test('Save with the link writes the bytes varnel --radius writes', async () => {
  await setLink(false);
  await setText('Blend', '1.3');
  await setText('High', '4px');
  await setLink(true);
  await page.click('#save-button');
  await page.waitForFunction(() => /^saved /.test(document.querySelector('#save-result').textContent), null, { timeout: 60000 });
  assert.match((await page.textContent('#command-line')).trim(),
    /^varnel \S+input\.exr --high 4px --blend 0\.5 --low 4px -o output\.exr --highfreq high\.exr$/);
  const again = scratch('radius-command-line');
  run([path.join(folder, 'input.exr'), '--radius', '4px', '-o', 'output.exr', '--highfreq', 'high.exr'], again);
  for (const name of ['output.exr', 'high.exr']) {
    const saved = fs.readFileSync(path.join(folder, name));
    const written = fs.readFileSync(path.join(again, name));
    assert.ok(saved.equals(written), name + ' is the same bytes as varnel --radius 4px writes');
  }
});

test('serve given --radius starts with the link on and the three it sets', async () => {
  const other = await serve(['input.exr', '--radius', '6px', '-o', 'output.exr'], folder);
  const tab = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  try {
    await tab.goto(other.url);
    await waitForPicture(tab, 'full');
    assert.equal(await tab.isChecked('#link-sizes'), true);
    assert.deepEqual([await tab.inputValue('#text-High'), await tab.inputValue('#text-Low'), await tab.inputValue('#text-Blend')],
      ['6px', '6px', '0.5']);
    assert.match(await commandLineMatching(tab, /--high 6px/), /^varnel input\.exr --high 6px --blend 0\.5 --low 6px -o output\.exr$/);
  } finally {
    await tab.close();
    assert.deepEqual(await other.stop(), { code: 0, signal: null }, other.stderr());
  }
});
