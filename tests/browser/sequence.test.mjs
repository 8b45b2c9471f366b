// varnel serve on an image sequence in Debian's chromium through playwright-core: the
// frame bar (slider, keys, Play), the snapshot holding its frame, Save frame and Save
// sequence held byte for byte against the command lines the page shows, run with the
// varnel binary, and a frame whose file is missing failing alone. The frames are small
// EXRs made with oiiotool, which also reads the saved files back. Screenshots are kept
// in the artefacts folder (harness.mjs).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { artifacts, launchBrowser, run, scratch, serve } from './harness.mjs';

const frames = [1001, 1002, 1003, 1004, 1005];
let folder, browser;

before(async () => {
  folder = scratch('sequence');
  // Each frame its own colours, so that each picture differs from the others.
  frames.forEach((frame, i) => {
    const a = (0.1 + 0.2 * i).toFixed(2), b = (0.9 - 0.15 * i).toFixed(2);
    execFileSync('oiiotool', ['--pattern', `checker:width=12:height=12:color1=${a},0.3,${b}:color2=${b},${a},0.6`, '160x96', '3',
      '-d', 'half', '-o', path.join(folder, `plate.${frame}.exr`)]);
  });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

// `varnel serve` on the frames (named with their absolute pattern, so that the command
// lines shown run anywhere), and a page open on it showing the first frame's full render.
async function open(args) {
  const server = await serve([path.join(folder, 'plate.#.exr'), ...args], folder);
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(server.url);
  await waitForFull(page, 0);
  return { server, page };
}

async function close({ server, page }) {
  await page.close();
  const ended = await server.stop();
  assert.deepEqual(ended, { code: 0, signal: null }, 'SIGTERM stops the server with exit 0: ' + server.stderr());
}

async function shownNumber(page) {
  return Number(await page.evaluate(() => document.body.dataset.shown || 0));
}

async function waitForFull(page, afterNumber, frame) {
  await page.waitForFunction(([last, wanted]) =>
    Number(document.body.dataset.shown || 0) > last && document.body.dataset.shownKind === 'full' &&
    (wanted === null || document.body.dataset.shownFrame === String(wanted)),
  [afterNumber, frame ?? null], { timeout: 30000 });
}

// A digest of the picture shown (the bytes the server sent for it).
async function pictureDigest(page) {
  const bytes = await page.evaluate(async () =>
    Array.from(new Uint8Array(await (await fetch(document.querySelector('#base').dataset.source)).arrayBuffer())));
  return crypto.createHash('sha256').update(Buffer.from(bytes)).digest('hex');
}

// Presses a frame key with the picture focused, and waits for that frame's full render.
async function key(page, name, frame, list = frames) {
  const before = await shownNumber(page);
  await page.focus('#view');
  await page.keyboard.press(name);
  await waitForFull(page, before, frame);
  assert.equal(await page.textContent('#frame-number'), `frame ${frame} (${list.indexOf(frame) + 1} of ${list.length})`);
}

function runAgain(line, name) {
  const again = scratch(name);
  run(line.split(' ').slice(1), again);
  return again;
}

function same(a, b) {
  return spawnSync('cmp', [a, b]).status === 0;
}

test('the frame bar scrubs, steps and plays the frames; the snapshot holds its frame', async () => {
  const served = await open(['-o', 'out.#.exr', '--highfreq', 'high.#.exr']);
  const { page } = served;
  try {
    assert.equal(await page.isVisible('#framebar'), true);
    assert.equal(await page.textContent('#frame-number'), 'frame 1001 (1 of 5)');
    await page.click('#layer-Input');
    await page.waitForFunction(() => (document.querySelector('#base').dataset.source || '').includes('layer=Input'));
    const digests = { 1001: await pictureDigest(page) };

    // The slider, dragged to the third frame and let go there.
    const before = await shownNumber(page);
    await page.evaluate(() => {
      const slider = document.querySelector('#frame-slider');
      slider.value = '2';
      slider.dispatchEvent(new Event('input'));
      slider.dispatchEvent(new Event('change'));
    });
    await waitForFull(page, before, 1003);
    assert.equal(await page.textContent('#frame-number'), 'frame 1003 (3 of 5)');
    digests[1003] = await pictureDigest(page);
    await page.screenshot({ path: path.join(artifacts, 'sequence-scrubbed.png') });

    // The keys: next, previous, last, first.
    await key(page, '.', 1004);
    digests[1004] = await pictureDigest(page);
    await key(page, ',', 1003);
    assert.equal(await pictureDigest(page), digests[1003], 'the same frame, the same picture');
    await key(page, 'End', 1005);
    digests[1005] = await pictureDigest(page);
    await key(page, 'Home', 1001);
    assert.equal(await pictureDigest(page), digests[1001]);
    const beforeNext = await shownNumber(page);
    await page.click('#frame-next');
    await waitForFull(page, beforeNext, 1002);
    digests[1002] = await pictureDigest(page);
    assert.equal(new Set(Object.values(digests)).size, 5, 'each frame its own picture');

    // The snapshot of frame 1002 holds it while the frame changes.
    await page.keyboard.press('s');
    await page.waitForFunction(() => /^frame 1002, held/.test(document.querySelector('#snapshot-line').textContent));
    assert.match(await page.textContent('#snapshot-line'), /plate\.1002\.exr .*-o out\.1002\.exr --highfreq high\.1002\.exr$/);
    await key(page, '.', 1003);
    await page.keyboard.press('t');
    await page.waitForFunction(() => document.querySelector('#toggle-button').textContent === 'Showing snapshot');
    await page.waitForFunction(() => JSON.parse(document.body.dataset.drawn)[0].id === Number(document.body.dataset.snapshotId));
    assert.equal(await pictureDigest(page), digests[1002], 'the snapshot shows its own frame');
    await page.keyboard.press('t');
    await page.waitForFunction(() => document.querySelector('#toggle-button').textContent === 'Showing live');
    await page.screenshot({ path: path.join(artifacts, 'sequence-snapshot.png') });
    await page.locator('#save').screenshot({ path: path.join(artifacts, 'sequence-snapshot-line.png') });

    // Play from the first frame runs to the last, then stops there with a full render.
    await key(page, 'Home', 1001);
    const beforePlay = await shownNumber(page);
    await page.keyboard.press('p');
    await page.waitForFunction(() => document.body.dataset.playing === 'false' && Number(document.body.dataset.playFrames) === 5,
      null, { timeout: 30000 });
    await waitForFull(page, beforePlay, 1005);
    assert.equal(await page.textContent('#frame-number'), 'frame 1005 (5 of 5)');
    const fps = Number(await page.evaluate(() => document.body.dataset.playFps));
    // The rate is shown (measured, never held to a figure here: see measure-play.mjs).
    assert.ok(fps > 0, 'the rate reached: ' + fps);
    assert.match(await page.textContent('#frame-fps'), /^\d+\.\d fps \(proxy, at most 24\)$/);
    await page.screenshot({ path: path.join(artifacts, 'sequence-played.png') });

    // A control changed while it plays stops it where it is: the change is made as the
    // first frame's picture is told, before play moves on.
    await key(page, 'Home', 1001);
    await page.evaluate(() => {
      const watch = new MutationObserver(() => {
        if (document.body.dataset.playFrames !== '1') return;
        watch.disconnect();
        const box = document.querySelector('#text-High');
        box.value = '4px';
        box.dispatchEvent(new Event('change'));
      });
      delete document.body.dataset.playFrames;
      watch.observe(document.body, { attributes: true, attributeFilter: ['data-play-frames'] });
      document.querySelector('#play-button').click();
    });
    await page.waitForFunction(() => document.body.dataset.playing === 'false');
    await waitForFull(page, 0, 1001);
    assert.equal(await page.textContent('#frame-number'), 'frame 1001 (1 of 5)');
    assert.equal(await page.evaluate(() => document.body.dataset.playFrames), '1');
    assert.equal(await page.textContent('#play-button'), 'Play');
  } finally {
    await close(served);
  }
});

test('Save sequence and Save frame write the bytes of the command lines the page shows', async () => {
  for (const name of fs.readdirSync(folder)) if (/^(out|high)\./.test(name)) fs.rmSync(path.join(folder, name));
  const served = await open(['-o', 'out.#.exr', '--highfreq', 'high.#.exr']);
  const { page } = served;
  try {
    const before = await shownNumber(page);
    await page.fill('#text-Blend', '2');
    await page.press('#text-Blend', 'Enter');
    await waitForFull(page, before, 1001);

    await page.click('#save-sequence-button');
    await page.waitForFunction(() => document.body.dataset.sequence && document.body.dataset.sequence !== 'running', null,
      { timeout: 60000 });
    assert.equal(await page.evaluate(() => document.body.dataset.sequence), 'done');
    assert.match(await page.textContent('#sequence-result'), /^saved the sequence out\.#\.exr, high\.#\.exr: 5 of 5 frames in /);
    const line = (await page.textContent('#command-line')).trim();
    assert.match(line, /^varnel \S+plate\.#\.exr --blend 2 -o out\.#\.exr --highfreq high\.#\.exr$/);
    await page.locator('#save').screenshot({ path: path.join(artifacts, 'sequence-saved.png') });
    const again = runAgain(line, 'sequence-again');
    for (const frame of frames)
      // The colour output as the input's half, the detail as float: varnel's types.
      for (const [name, type] of [[`out.${frame}.exr`, 'half'], [`high.${frame}.exr`, 'float']]) {
        assert.ok(same(path.join(folder, name), path.join(again, name)), name + ' is the bytes the command line writes');
        const info = execFileSync('oiiotool', ['--info', path.join(folder, name)], { encoding: 'utf8' });
        assert.match(info, new RegExp(`160 x\\s+96, 3 channel, ${type} openexr`), name + ': ' + info);
      }

    // Save frame: the frame shown, as `varnel FRAME'S-FILE` writes it.
    await key(page, 'End', 1005);
    await key(page, ',', 1004);
    await page.click('#save-button');
    await page.waitForFunction(() => /^saved /.test(document.querySelector('#save-result').textContent), null, { timeout: 60000 });
    assert.equal(await page.textContent('#save-result').then((text) => text.split(' in ')[0]), 'saved out.1004.exr, high.1004.exr');
    const frameLine = (await page.textContent('#command-line')).trim();
    assert.match(frameLine, /^varnel \S+plate\.1004\.exr --blend 2 -o out\.1004\.exr --highfreq high\.1004\.exr$/);
    const frameAgain = runAgain(frameLine, 'sequence-frame-again');
    assert.deepEqual(fs.readdirSync(frameAgain).sort(), ['high.1004.exr', 'out.1004.exr']);
    for (const name of ['out.1004.exr', 'high.1004.exr'])
      assert.ok(same(path.join(folder, name), path.join(frameAgain, name)), name + ' is the bytes the command line writes');
  } finally {
    await close(served);
  }
});

test('a frame whose file is missing fails alone, in the page and in Save sequence', async () => {
  for (const name of fs.readdirSync(folder)) if (/^(out|high)\./.test(name)) fs.rmSync(path.join(folder, name));
  const served = await open(['-o', 'out.#.exr', '--frames', '1003-1006']);
  const { page } = served;
  try {
    assert.equal(await page.textContent('#frame-number'), 'frame 1003 (1 of 4)');
    await page.focus('#view');
    await page.keyboard.press('End');
    await page.waitForFunction(() => document.body.dataset.frameFailed === '1006');
    assert.match(await page.textContent('#frame-note'), /^not shown, frame 1006: \S+plate\.1006\.exr: no such file$/);
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('#stage')).opacity), '0.35',
      'the picture left is another frame\'s: dimmed');
    await page.screenshot({ path: path.join(artifacts, 'sequence-missing.png') });
    await key(page, ',', 1005, [1003, 1004, 1005, 1006]);
    assert.equal(await page.textContent('#frame-note'), '');

    await page.click('#save-sequence-button');
    await page.waitForFunction(() => document.body.dataset.sequence && document.body.dataset.sequence !== 'running', null,
      { timeout: 60000 });
    assert.equal(await page.evaluate(() => document.body.dataset.sequence), 'failed');
    assert.match(await page.textContent('#sequence-result'), /3 of 4 frames in .* 1 failed.*frame 1006: \S+plate\.1006\.exr: no such file/);
    assert.match((await page.textContent('#command-line')).trim(), /^varnel \S+plate\.#\.exr --frames 1003-1006 -o out\.#\.exr$/);
    assert.deepEqual(fs.readdirSync(folder).filter((name) => name.startsWith('out.')).sort(),
      ['out.1003.exr', 'out.1004.exr', 'out.1005.exr']);
  } finally {
    await close(served);
  }
});
