// varnel serve's Save in Debian's chromium through playwright-core: the warnings the
// command line prints for the same files shown under "saved", and the file options given
// to serve (-d, the per-output types, --compression) carried into the files and into the
// command line shown, whose run writes the same bytes. Compression and types are read
// back with oiiotool.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, root, run, scratch, serve } from './harness.mjs';

let browser;

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

// `varnel serve` with these arguments in a new folder holding input.exr (the sample
// portrait as half-float EXR, piz-compressed), and a page open on it showing a full render.
async function open(name, args) {
  const folder = scratch(name);
  run([path.join(root, 'samples/astronaut.png'), '-d', 'half', '--compression', 'piz', '-o', 'input.exr'], folder);
  const server = await serve([path.join(folder, 'input.exr'), ...args], folder);
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(server.url);
  await waitForPicture(page, 0);
  return { folder, server, page };
}

async function close({ server, page }) {
  await page.close();
  const ended = await server.stop();
  assert.deepEqual(ended, { code: 0, signal: null }, 'SIGTERM stops the server with exit 0: ' + server.stderr());
}

async function waitForPicture(page, afterNumber) {
  await page.waitForFunction((last) =>
    Number(document.body.dataset.shown || 0) > last && document.body.dataset.shownKind === 'full',
  afterNumber, { timeout: 30000 });
}

async function setText(page, id, text) {
  const before = Number(await page.evaluate(() => document.body.dataset.shown || 0));
  await page.fill('#text-' + id, text);
  await page.press('#text-' + id, 'Enter');
  await waitForPicture(page, before);
}

// Clicks Save and waits for "saved ..."; the command line then shown.
async function save(page) {
  await page.click('#save-button');
  await page.waitForFunction(() => /^saved /.test(document.querySelector('#save-result').textContent), null, { timeout: 60000 });
  return (await page.textContent('#command-line')).trim();
}

// Runs the command line shown (plain words, relative file names) in a new folder.
function runAgain(line, name) {
  const again = scratch(name);
  return { again, stderr: run(line.split(' ').slice(1), again).stderr };
}

test('Save into an 8-bit file shows the clipping warning the command line prints', async () => {
  const served = await open('save-warnings', ['-o', 'output.png']);
  try {
    const { page } = served;
    assert.equal(await page.locator('.save-warning').count(), 0);
    await setText(page, 'High', '8px');
    await setText(page, 'Blend', '3');
    const line = await save(page);
    assert.match(line, / --high 8px --blend 3 -o output\.png$/);
    const shown = await page.locator('#save-result .save-warning').allTextContents();
    const printed = runAgain(line, 'save-warnings-again').stderr.split('\n')
      .filter((text) => text.startsWith('varnel: warning: ')).map((text) => text.slice('varnel: '.length));
    assert.ok(printed.some((text) => /^warning: output\.png: \d+ of \d+ values lay outside the range of uint8 and were clipped$/.test(text)),
      'the command line warns of clipping: ' + printed.join(' | '));
    assert.deepEqual([...shown].sort(), [...printed].sort());
    // Styled apart from "saved ...": the warnings' own colour.
    const colours = await page.evaluate(() => [document.querySelector('#save-result'), document.querySelector('.save-warning')]
      .map((element) => getComputedStyle(element).color));
    assert.notEqual(colours[0], colours[1]);

    // Without the detail (Blend 0: the low frequencies alone), a save again says only "saved".
    await setText(page, 'Blend', '0');
    await save(page);
    assert.equal(await page.locator('.save-warning').count(), 0);
  } finally {
    await close(served);
  }
});

test('Save with --compression zip and -d half writes the bytes of the command line it shows', async () => {
  const served = await open('save-options', ['-o', 'output.exr', '--lowfreq', 'low.exr', '--compression', 'zip', '-d', 'half',
    '--lowfreq-type', 'float']);
  try {
    const { folder, page } = served;
    await setText(page, 'Low', '9px');
    const line = await save(page);
    assert.match(line, /^varnel \S+input\.exr .*--low 9px -d half --compression zip -o output\.exr --lowfreq low\.exr --lowfreq-type float$/);
    const { again } = runAgain(line, 'save-options-again');
    for (const [name, type] of [['output.exr', 'half'], ['low.exr', 'float']]) {
      const saved = fs.readFileSync(path.join(folder, name));
      assert.ok(saved.equals(fs.readFileSync(path.join(again, name))), name + ' is the same bytes as the command line writes');
      const info = execFileSync('oiiotool', ['--info', '-v', path.join(folder, name)], { encoding: 'utf8' });
      assert.match(info, /compression: "zip"/, name + ': ' + info);
      assert.match(info, new RegExp(`3 channel, ${type} openexr`), name + ': ' + info);
    }
    const input = execFileSync('oiiotool', ['--info', '-v', path.join(folder, 'input.exr')], { encoding: 'utf8' });
    assert.match(input, /compression: "piz"/, 'the input was not zip already');
  } finally {
    await close(served);
  }
});
